<?xml version="1.0" encoding="UTF-8"?>
<!-- Plan layer: plans, their items and acceptance criteria. -->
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

  <xsl:template match="pln:plan">
    <article class="plan" id="{k:anchor(@id)}">
      <h1>
        <xsl:value-of select="(pln:title, @id)[1]"/>
        <span class="badge {k:status-class(@status)}"><xsl:value-of select="@status"/></span>
      </h1>
      <p class="goal"><strong>Goal: </strong><xsl:value-of select="pln:goal"/></p>
      <xsl:if test="pln:context"><p class="context"><xsl:value-of select="pln:context"/></p></xsl:if>
      <xsl:variable name="items" select=".//pln:item"/>
      <xsl:if test="$items">
        <p class="meta"><xsl:value-of select="count($items[@status = 'completed'])"/> of <xsl:value-of
            select="count($items)"/> items completed</p>
        <ol class="plan-items"><xsl:apply-templates select="pln:item"/></ol>
      </xsl:if>
      <xsl:call-template name="render-relations"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
    </article>
  </xsl:template>

  <xsl:template match="pln:item">
    <li class="plan-item" id="{k:anchor(@id)}">
      <span class="badge {k:status-class((@status, 'pending')[1])}"><xsl:value-of select="(@status, 'pending')[1]"/></span>
      <xsl:text> </xsl:text>
      <strong><xsl:value-of select="pln:title"/></strong>
      <xsl:if test="pln:description"><p><xsl:value-of select="pln:description"/></p></xsl:if>
      <xsl:if test="pln:implements">
        <p class="meta">Implements:
          <xsl:for-each select="pln:implements">
            <xsl:call-template name="resolve-node-link"><xsl:with-param name="id" select="string(@ref)"/></xsl:call-template>
            <xsl:if test="position() != last()">, </xsl:if>
          </xsl:for-each>
        </p>
      </xsl:if>
      <xsl:if test="pln:acceptance">
        <ul class="acceptance">
          <xsl:for-each select="pln:acceptance">
            <li>
              <xsl:if test="@id"><xsl:attribute name="id" select="k:anchor(@id)"/></xsl:if>
              <xsl:value-of select="pln:criterion"/>
              <xsl:for-each select="pln:witness">
                <div class="witness"><span class="badge badge-gray"><xsl:value-of select="@type"/></span>
                  <code><xsl:value-of select="."/></code></div>
              </xsl:for-each>
            </li>
          </xsl:for-each>
        </ul>
      </xsl:if>
      <xsl:if test="pln:item"><ol class="plan-items"><xsl:apply-templates select="pln:item"/></ol></xsl:if>
    </li>
  </xsl:template>

  <xsl:template match="pln:revises">
    <p class="revises">Plan <a href="#{k:anchor(@plan)}"><xsl:value-of select="@plan"/></a> revises
      <a href="#{k:anchor(@ref)}"><xsl:value-of select="@ref"/></a><xsl:if test="normalize-space(.)">: <xsl:value-of select="."/></xsl:if></p>
  </xsl:template>
</xsl:stylesheet>
