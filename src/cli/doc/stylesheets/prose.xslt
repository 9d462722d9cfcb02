<?xml version="1.0" encoding="UTF-8"?>
<!-- Prose layer: sections with their text, relations, mappings and source fragments. -->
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

  <xsl:template match="pr:section">
    <xsl:variable name="depth" select="count(ancestor-or-self::pr:section)"/>
    <section class="section depth-{$depth}" id="{k:anchor(@id)}">
      <xsl:element name="h{min(($depth, 6))}">
        <xsl:attribute name="class" select="'section-title'"/>
        <xsl:apply-templates select="pr:title/node()"/>
        <a class="anchor" href="#{k:anchor(@id)}" title="Link to this section">#</a>
        <xsl:call-template name="drift-dot"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
        <xsl:call-template name="org-badges"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
      </xsl:element>
      <xsl:if test="pr:shortdesc"><p class="shortdesc"><xsl:apply-templates select="pr:shortdesc/node()"/></p></xsl:if>
      <xsl:call-template name="render-relations"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
      <xsl:apply-templates select="* except (pr:title, pr:shortdesc)"/>
      <xsl:call-template name="section-mappings"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
    </section>
  </xsl:template>

  <!-- The mappings that pin this section to code, each with its drift badge and source. -->
  <xsl:template name="section-mappings">
    <xsl:param name="id" as="xs:string"/>
    <xsl:variable name="mappings" select="key('mapping-by-node', $id)"/>
    <xsl:if test="$mappings">
      <div class="section-mappings">
        <xsl:for-each select="$mappings">
          <div class="section-mapping">
            <span class="meta">Implemented in </span>
            <a href="#{k:anchor(@id)}"><code><xsl:value-of select="string-join(art:artifact/@path, ', ')"/></code></a>
            <xsl:call-template name="drift-badge"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
            <xsl:apply-templates select="key('fragments-by-mapping', string(@id))" mode="fragment"/>
          </div>
        </xsl:for-each>
      </div>
    </xsl:if>
  </xsl:template>

  <xsl:template match="pr:p"><p><xsl:apply-templates/></p></xsl:template>
  <xsl:template match="pr:ul"><ul><xsl:apply-templates/></ul></xsl:template>
  <xsl:template match="pr:ol"><ol><xsl:apply-templates/></ol></xsl:template>
  <xsl:template match="pr:li"><li><xsl:apply-templates/></li></xsl:template>
  <xsl:template match="pr:em"><em><xsl:apply-templates/></em></xsl:template>
  <xsl:template match="pr:strong"><strong><xsl:apply-templates/></strong></xsl:template>
  <xsl:template match="pr:code"><code><xsl:value-of select="."/></code></xsl:template>
  <xsl:template match="pr:link">
    <xsl:call-template name="link">
      <xsl:with-param name="href" select="string(@href)"/>
      <xsl:with-param name="content" as="node()*"><xsl:apply-templates/></xsl:with-param>
    </xsl:call-template>
  </xsl:template>
  <xsl:template match="pr:xref">
    <xsl:choose>
      <xsl:when test="normalize-space(.) and not(key('node-by-id', string(@ref)))">
        <span class="missing-ref" title="no node has this id"><xsl:apply-templates/></span>
      </xsl:when>
      <xsl:when test="normalize-space(.)"><a class="xref" href="#{k:anchor(@ref)}"><xsl:apply-templates/></a></xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="resolve-node-link"><xsl:with-param name="id" select="string(@ref)"/></xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="pr:steps">
    <ol class="steps">
      <xsl:for-each select="pr:step">
        <li>
          <xsl:if test="@id"><xsl:attribute name="id" select="k:anchor(@id)"/></xsl:if>
          <span class="cmd"><xsl:apply-templates select="pr:cmd/node()"/></span>
          <xsl:if test="pr:info"><div class="info"><xsl:apply-templates select="pr:info/node()"/></div></xsl:if>
          <xsl:if test="pr:result"><div class="result"><xsl:apply-templates select="pr:result/node()"/></div></xsl:if>
        </li>
      </xsl:for-each>
    </ol>
  </xsl:template>

  <xsl:template match="pr:note">
    <div class="note note-{(@type, 'info')[1]}">
      <span class="note-label"><xsl:value-of select="(@type, 'info')[1]"/></span>
      <xsl:apply-templates/>
    </div>
  </xsl:template>

  <xsl:template match="pr:codeblock">
    <pre><code class="language-{@language}"><xsl:value-of select="."/></code></pre>
  </xsl:template>

  <xsl:template match="pr:table">
    <table>
      <xsl:if test="@id"><xsl:attribute name="id" select="k:anchor(@id)"/></xsl:if>
      <xsl:if test="pr:caption"><caption><xsl:apply-templates select="pr:caption/node()"/></caption></xsl:if>
      <xsl:for-each select="pr:tr">
        <tr>
          <xsl:for-each select="pr:th | pr:td">
            <xsl:element name="{local-name()}"><xsl:apply-templates/></xsl:element>
          </xsl:for-each>
        </tr>
      </xsl:for-each>
    </table>
  </xsl:template>
</xsl:stylesheet>
