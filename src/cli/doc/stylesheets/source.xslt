<?xml version="1.0" encoding="UTF-8"?>
<!-- Source layer: the bibliography and inline citations. -->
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

  <xsl:template match="src:source" mode="bibliography">
    <div class="source card" id="{k:anchor(@id)}">
      <div class="card-title">
        <xsl:choose>
          <xsl:when test="src:url">
            <xsl:call-template name="link">
              <xsl:with-param name="href" select="string(src:url)"/>
              <xsl:with-param name="content" as="node()*"><xsl:value-of select="(src:title, @id)[1]"/></xsl:with-param>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise><xsl:value-of select="(src:title, @id)[1]"/></xsl:otherwise>
        </xsl:choose>
        <span class="badge badge-gray"><xsl:value-of select="@type"/></span>
      </div>
      <xsl:if test="src:author">
        <div class="meta"><xsl:value-of select="string-join(src:author, ', ')"/>
          <xsl:if test="src:published"> (<xsl:value-of select="src:published"/>)</xsl:if></div>
      </xsl:if>
      <xsl:if test="src:cached"><div class="meta">Cached copy: <code><xsl:value-of select="src:cached/@path"/></code></div></xsl:if>
      <xsl:if test="src:note"><p><xsl:value-of select="src:note"/></p></xsl:if>
    </div>
  </xsl:template>

  <xsl:template match="src:cite">
    <xsl:variable name="source" select="key('node-by-id', @source)[self::src:source][1]"/>
    <xsl:variable name="label">[<xsl:value-of
        select="if (normalize-space(.)) then . else ($source/src:title, @source)[1]"/><xsl:if
        test="@locator">, <xsl:value-of select="@locator"/></xsl:if>]</xsl:variable>
    <xsl:choose>
      <xsl:when test="$source"><a class="cite" href="#{k:anchor(@source)}" title="{$source/src:title}"><xsl:value-of select="$label"/></a></xsl:when>
      <xsl:otherwise><span class="missing-ref" title="no source has this id"><xsl:value-of select="$label"/></span></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
