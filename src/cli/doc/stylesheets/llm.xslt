<?xml version="1.0" encoding="UTF-8"?>
<!-- LLM layer: text written for language models, shown inline. -->
<xsl:stylesheet version="3.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:xs="http://www.w3.org/2001/XMLSchema"
                xmlns:cmb="urn:korvane:combined" xmlns:spec="urn:korvane:spec"
                xmlns:pr="urn:korvane:prose" xmlns:trm="urn:korvane:terminology"
                xmlns:org="urn:korvane:organization" xmlns:rel="urn:korvane:relation"
                xmlns:dec="urn:korvane:decision" xmlns:src="urn:korvane:source"
                xmlns:pln="urn:korvane:plan" xmlns:art="urn:korvane:artifact"
                xmlns:llm="urn:korvane:llm" xmlns:py="urn:korvane:python"
                xmlns:rev="urn:korvane:revision" xmlns:idx="urn:korvane:index"
                xmlns:doc="urn:korvane:doc" xmlns:k="urn:korvane:doc:functions"
                exclude-result-prefixes="#all">

  <xsl:import href="markdown.xslt"/>

  <xsl:template match="llm:node">
    <div class="llm-node" data-ref="{@ref}">
      <div class="meta">For agents, about
        <xsl:call-template name="resolve-node-link"><xsl:with-param name="id" select="string(@ref)"/></xsl:call-template>
      </div>
      <xsl:choose>
        <xsl:when test="@format = 'markdown'"><div class="markdown"><xsl:sequence select="k:markdown(string(.))"/></div></xsl:when>
        <xsl:otherwise><pre class="llm-text"><xsl:value-of select="."/></pre></xsl:otherwise>
      </xsl:choose>
    </div>
  </xsl:template>

  <xsl:template match="llm:schema">
    <div class="llm-node">
      <div class="meta">For agents, about <code><xsl:value-of select="@namespace"/><xsl:if
          test="@element">#<xsl:value-of select="@element"/></xsl:if></code></div>
      <xsl:choose>
        <xsl:when test="@format = 'markdown'"><div class="markdown"><xsl:sequence select="k:markdown(string(.))"/></div></xsl:when>
        <xsl:otherwise><pre class="llm-text"><xsl:value-of select="."/></pre></xsl:otherwise>
      </xsl:choose>
    </div>
  </xsl:template>

  <xsl:template match="llm:describe"/>
</xsl:stylesheet>
