<?xml version="1.0" encoding="UTF-8"?>
<!-- Relation layer: the relations of a node, and links to the nodes they name. -->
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

  <!-- A link to the node with id $id: its title or name when it has one, else the id. -->
  <xsl:template name="resolve-node-link">
    <xsl:param name="id" as="xs:string"/>
    <xsl:param name="spec" as="xs:string?" select="()"/>
    <xsl:variable name="target" select="key('node-by-id', $id)[1]"/>
    <xsl:choose>
      <xsl:when test="$spec">
        <span class="external-ref" title="in specification {$spec}"><xsl:value-of select="$spec"/>:<xsl:value-of select="$id"/></span>
      </xsl:when>
      <xsl:when test="$target">
        <a href="#{k:anchor($id)}" class="node-link"><xsl:value-of select="k:label($target)"/></a>
      </xsl:when>
      <xsl:otherwise><span class="missing-ref" title="no node has this id"><xsl:value-of select="$id"/></span></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The relations from and to $id, grouped by direction. -->
  <xsl:template name="render-relations">
    <xsl:param name="id" as="xs:string"/>
    <xsl:variable name="outgoing" select="key('rel-from', $id)"/>
    <xsl:variable name="incoming" select="key('rel-to', $id)[not(@to-spec)]"/>
    <xsl:if test="$outgoing or $incoming">
      <div class="relations">
        <xsl:for-each select="$outgoing">
          <div class="relation out">
            <span class="rel-type"><xsl:value-of select="@type"/></span>
            <xsl:text> → </xsl:text>
            <xsl:call-template name="resolve-node-link">
              <xsl:with-param name="id" select="string(@to)"/>
              <xsl:with-param name="spec" select="@to-spec/string()"/>
            </xsl:call-template>
            <xsl:if test="rel:note"><span class="rel-note"> — <xsl:value-of select="rel:note"/></span></xsl:if>
          </div>
        </xsl:for-each>
        <xsl:for-each select="$incoming">
          <div class="relation in">
            <xsl:call-template name="resolve-node-link">
              <xsl:with-param name="id" select="string(@from)"/>
            </xsl:call-template>
            <xsl:text> </xsl:text>
            <span class="rel-type"><xsl:value-of select="@type"/></span>
            <xsl:text> → this</xsl:text>
          </div>
        </xsl:for-each>
      </div>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
