<?xml version="1.0" encoding="UTF-8"?>
<!-- Python API layer: modules, classes, functions and their signatures and doc texts. -->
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

  <xsl:template match="py:module">
    <section class="py-module" id="{k:anchor((@id, 'py-' || @name)[1])}">
      <h2><span class="py-kind">module</span><xsl:text> </xsl:text><code><xsl:value-of select="@name"/></code></h2>
      <xsl:apply-templates select="py:doc"/>
      <xsl:apply-templates select="* except py:doc"/>
    </section>
  </xsl:template>

  <xsl:template match="py:class | py:exception">
    <div class="py-class card">
      <xsl:if test="@id"><xsl:attribute name="id" select="k:anchor(@id)"/></xsl:if>
      <div class="card-title">
        <span class="py-kind"><xsl:value-of select="if (self::py:exception) then 'exception' else 'class'"/></span>
        <xsl:text> </xsl:text>
        <code><xsl:value-of select="@name"/><xsl:if test="@bases">(<xsl:value-of select="@bases"/>)</xsl:if></code>
      </div>
      <xsl:apply-templates select="py:doc"/>
      <xsl:apply-templates select="* except py:doc"/>
    </div>
  </xsl:template>

  <xsl:template match="py:function | py:method">
    <div class="py-function">
      <xsl:if test="@id"><xsl:attribute name="id" select="k:anchor(@id)"/></xsl:if>
      <pre class="signature"><code><xsl:if test="@async = 'true'">async </xsl:if>def <xsl:value-of
          select="@name"/>(<xsl:value-of select="string-join(py:param ! k:py-param(.), ', ')"/>)<xsl:if
          test="py:returns/@type"> -&gt; <xsl:value-of select="py:returns/@type"/></xsl:if></code></pre>
      <xsl:apply-templates select="py:doc"/>
      <xsl:if test="py:param[normalize-space(.)]">
        <dl class="py-params">
          <xsl:for-each select="py:param[normalize-space(.)]">
            <dt><code><xsl:value-of select="@name"/></code></dt><dd><xsl:value-of select="."/></dd>
          </xsl:for-each>
        </dl>
      </xsl:if>
      <xsl:if test="normalize-space(py:returns)"><p class="meta">Returns: <xsl:value-of select="py:returns"/></p></xsl:if>
      <xsl:for-each select="py:raises">
        <p class="meta">Raises <code><xsl:value-of select="@type"/></code><xsl:if test="normalize-space(.)">: <xsl:value-of select="."/></xsl:if></p>
      </xsl:for-each>
    </div>
  </xsl:template>

  <xsl:function name="k:py-param" as="xs:string">
    <xsl:param name="param" as="element()"/>
    <xsl:sequence select="$param/@name || (if ($param/@type) then ': ' || $param/@type else '')
                          || (if ($param/@default) then ' = ' || $param/@default else '')"/>
  </xsl:function>

  <xsl:template match="py:property | py:constant">
    <div class="py-attribute">
      <xsl:if test="@id"><xsl:attribute name="id" select="k:anchor(@id)"/></xsl:if>
      <code><xsl:value-of select="@name"/><xsl:if test="@type">: <xsl:value-of select="@type"/></xsl:if><xsl:if
          test="@value"> = <xsl:value-of select="@value"/></xsl:if></code>
      <xsl:text> </xsl:text>
      <span class="py-kind"><xsl:value-of select="local-name()"/><xsl:if test="@readonly = 'true'">, read-only</xsl:if></span>
      <xsl:apply-templates select="py:doc"/>
    </div>
  </xsl:template>

  <xsl:template match="py:doc"><p class="py-doc"><xsl:value-of select="."/></p></xsl:template>
  <xsl:template match="py:param | py:returns | py:raises"/>
</xsl:stylesheet>
