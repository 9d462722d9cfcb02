<?xml version="1.0" encoding="UTF-8"?>
<!-- Artifact layer: mapping cards with coverage, drift and the source they point at. -->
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

  <!-- "spec drifted" or "artifact drifted" when the report says so for mapping $id. -->
  <xsl:template name="drift-badge">
    <xsl:param name="id" as="xs:string"/>
    <xsl:variable name="status" select="key('drift-by-mapping', $id)[last()]/@status"/>
    <xsl:if test="$status = ('spec-drifted', 'artifact-drifted')">
      <span class="badge badge-drift" data-drift="{$status}"><xsl:value-of select="translate($status, '-', ' ')"/></span>
    </xsl:if>
  </xsl:template>

  <xsl:template match="doc:fragment" mode="fragment">
    <details class="fragment">
      <summary>View source (<xsl:value-of select="@path"/><xsl:if test="@start and @end">:<xsl:value-of
          select="@start"/>-<xsl:value-of select="@end"/></xsl:if>)</summary>
      <pre><code class="language-{@language}"><xsl:value-of select="replace(., '^\n', '')"/></code></pre>
    </details>
  </xsl:template>

  <xsl:template match="art:mapping">
    <div class="mapping card" id="{k:anchor(@id)}">
      <div class="card-title">
        <xsl:value-of select="@id"/>
        <xsl:if test="art:coverage">
          <span class="badge {k:status-class(normalize-space(art:coverage))}"><xsl:value-of select="normalize-space(art:coverage)"/></span>
        </xsl:if>
        <xsl:call-template name="drift-badge"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
      </div>
      <div class="meta">Spec node:
        <xsl:call-template name="resolve-node-link"><xsl:with-param name="id" select="string(art:spec-ref/@node)"/></xsl:call-template>
        <xsl:if test="art:spec-ref/@revision"> at <span class="revision"><xsl:value-of select="art:spec-ref/@revision"/></span></xsl:if>
      </div>
      <xsl:for-each select="art:artifact">
        <div class="meta">File: <code><xsl:value-of select="@path"/></code>
          <xsl:for-each select="art:range[@start-line]">
            <span class="range"><xsl:value-of select="@start-line"/><xsl:if test="@end-line">–<xsl:value-of select="@end-line"/></xsl:if></span>
          </xsl:for-each>
        </div>
      </xsl:for-each>
      <xsl:if test="art:note"><p class="note-text"><xsl:value-of select="art:note"/></p></xsl:if>
      <xsl:apply-templates select="key('fragments-by-mapping', string(@id))" mode="fragment"/>
    </div>
  </xsl:template>

  <xsl:template match="art:exempt"/>
</xsl:stylesheet>
