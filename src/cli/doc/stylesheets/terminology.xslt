<?xml version="1.0" encoding="UTF-8"?>
<!-- Terminology layer: glossary entries and term references in running text. -->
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

  <xsl:template match="trm:term" mode="glossary">
    <div class="term card" id="{k:anchor(@id)}">
      <dt class="card-title"><xsl:value-of select="trm:name"/></dt>
      <dd><xsl:apply-templates select="trm:definition/node()"/></dd>
    </div>
  </xsl:template>

  <xsl:template match="trm:ref">
    <xsl:variable name="term" select="key('node-by-id', @term)[self::trm:term][1]"/>
    <xsl:choose>
      <xsl:when test="$term">
        <a class="term-ref" href="#{k:anchor(@term)}" title="{normalize-space($term/trm:definition)}">
          <xsl:apply-templates/>
          <xsl:if test="not(node())"><xsl:value-of select="$term/trm:name"/></xsl:if>
        </a>
      </xsl:when>
      <xsl:otherwise>
        <span class="missing-ref" title="no term has this id">
          <xsl:apply-templates/>
          <xsl:if test="not(node())"><xsl:value-of select="@term"/></xsl:if>
        </span>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
