<?xml version="1.0" encoding="UTF-8"?>
<!-- Organization layer: topic badges, and reading maps with their parts. -->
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

  <!-- The concept, task or reference badges of the node with id $id. -->
  <xsl:template name="org-badges">
    <xsl:param name="id" as="xs:string"/>
    <xsl:for-each select="key('org-by-ref', $id)">
      <span class="badge badge-{local-name()}" title="{normalize-space(org:purpose)}"><xsl:value-of select="local-name()"/></span>
    </xsl:for-each>
  </xsl:template>

  <xsl:template match="org:map">
    <article class="map" id="{k:anchor(@id)}">
      <h1><xsl:value-of select="(org:title, @id)[1]"/></h1>
      <xsl:if test="org:shortdesc"><p class="shortdesc"><xsl:value-of select="org:shortdesc"/></p></xsl:if>
      <!-- Topic references outside a part form lists of their own between the parts. -->
      <xsl:for-each-group select="org:part | org:topicref" group-adjacent="exists(self::org:topicref)">
        <xsl:choose>
          <xsl:when test="current-grouping-key()"><ol class="topics"><xsl:apply-templates select="current-group()"/></ol></xsl:when>
          <xsl:otherwise><xsl:apply-templates select="current-group()"/></xsl:otherwise>
        </xsl:choose>
      </xsl:for-each-group>
    </article>
  </xsl:template>

  <xsl:template match="org:part">
    <section class="map-part">
      <xsl:if test="@id"><xsl:attribute name="id" select="k:anchor(@id)"/></xsl:if>
      <h2><xsl:value-of select="org:title"/></h2>
      <ol class="topics"><xsl:apply-templates select="org:topicref"/></ol>
    </section>
  </xsl:template>

  <xsl:template match="org:topicref">
    <li>
      <xsl:choose>
        <xsl:when test="@navtitle"><a href="#{k:anchor(@ref)}"><xsl:value-of select="@navtitle"/></a></xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="resolve-node-link"><xsl:with-param name="id" select="string(@ref)"/></xsl:call-template>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:if test="org:topicref"><ol class="topics"><xsl:apply-templates select="org:topicref"/></ol></xsl:if>
    </li>
  </xsl:template>

  <!-- Concept, task and reference entries show as badges where their node is. -->
  <xsl:template match="org:concept | org:task | org:reference"/>
</xsl:stylesheet>
