<?xml version="1.0" encoding="UTF-8"?>
<!-- Decision layer: decision records with status, rationale and alternatives. -->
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

  <xsl:function name="k:status-class" as="xs:string">
    <xsl:param name="status" as="xs:string?"/>
    <xsl:sequence select="if ($status = ('accepted', 'completed', 'full')) then 'badge-green'
                          else if ($status = ('proposed', 'active', 'in-progress', 'partial', 'pending')) then 'badge-yellow'
                          else if ($status = ('deprecated', 'blocked', 'abandoned', 'none')) then 'badge-red'
                          else 'badge-gray'"/>
  </xsl:function>

  <xsl:template match="dec:decision">
    <article class="decision card" id="{k:anchor(@id)}">
      <h1>
        <xsl:value-of select="(dec:title, @id)[1]"/>
        <span class="badge {k:status-class(@status)}"><xsl:value-of select="@status"/></span>
      </h1>
      <div class="meta">
        <xsl:if test="@date"><span><xsl:value-of select="@date"/></span></xsl:if>
        <xsl:if test="@ref"> · shapes
          <xsl:call-template name="resolve-node-link"><xsl:with-param name="id" select="string(@ref)"/></xsl:call-template>
        </xsl:if>
      </div>
      <p class="rationale"><xsl:value-of select="dec:rationale"/></p>
      <xsl:for-each select="dec:supersedes">
        <p class="supersedes">Supersedes: <xsl:call-template name="resolve-node-link">
          <xsl:with-param name="id" select="string(@ref)"/></xsl:call-template></p>
      </xsl:for-each>
      <xsl:if test="dec:alternative">
        <h2>Alternatives considered</h2>
        <ul class="alternatives">
          <xsl:for-each select="dec:alternative">
            <li><strong><xsl:value-of select="dec:title"/></strong>: <xsl:value-of select="dec:rationale"/></li>
          </xsl:for-each>
        </ul>
      </xsl:if>
      <xsl:call-template name="render-relations"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
    </article>
  </xsl:template>
</xsl:stylesheet>
