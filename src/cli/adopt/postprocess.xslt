<?xml version="1.0" encoding="UTF-8"?>
<!--
  Relation synthesis for a combined korvane specification.

  Applied during combined document assembly: copies the document unchanged and
  appends rel:relation elements that the text already implies, so that the
  relation graph also shows which nodes use which terms and cite which sources,
  and how the classes of an embedded UML model relate:

    trm:ref term="t" inside node n      ->  n references t
    src:cite source="s" inside node n   ->  n references s
    uml:Association ends                ->  association references end type
    owned attributes of an association  ->  owner references attribute type
    generalization                      ->  specific refines general
    interfaceRealization                ->  classifier implements contract
    uml:Dependency, uml:Usage           ->  client depends-on supplier

  Each pair is written once; a node never relates to itself. UML elements are
  matched by local name, whatever namespace the exporting tool gave them.
-->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:trm="urn:korvane:terminology"
                xmlns:src="urn:korvane:source"
                xmlns:rel="urn:korvane:relation"
                xmlns:xmi="http://www.omg.org/spec/XMI/20131001"
                xmlns:uml="http://www.omg.org/spec/UML/20131001"
                xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
                exclude-result-prefixes="trm src xmi uml xsi">

  <xsl:output method="xml" encoding="UTF-8" indent="no"/>

  <!-- Term references and citations, keyed by (nearest ancestor id, target). -->
  <xsl:key name="ref-pair" match="trm:ref[@term][ancestor::*[@id]]"
           use="concat(ancestor::*[@id][1]/@id, '|', @term)"/>
  <xsl:key name="cite-pair" match="src:cite[@source][ancestor::*[@id]]"
           use="concat(ancestor::*[@id][1]/@id, '|', @source)"/>

  <!-- UML elements by xmi:id, and the generalization/realization pairs. -->
  <xsl:key name="by-xmi-id" match="*[@xmi:id]" use="@xmi:id"/>
  <xsl:key name="uml-generalization" match="*[local-name() = 'generalization'][@general]"
           use="concat(../@xml:id, '|', @general)"/>
  <xsl:key name="uml-realization" match="*[local-name() = 'interfaceRealization'][@contract]"
           use="concat(../@xml:id, '|', @contract)"/>

  <!-- Everything else is copied as it is. -->
  <xsl:template match="@* | node()">
    <xsl:copy>
      <xsl:apply-templates select="@* | node()"/>
    </xsl:copy>
  </xsl:template>

  <xsl:template match="/*">
    <xsl:copy>
      <xsl:apply-templates select="@* | node()"/>
      <xsl:call-template name="term-relations"/>
      <xsl:call-template name="cite-relations"/>
      <xsl:call-template name="association-relations"/>
      <xsl:call-template name="owned-attribute-relations"/>
      <xsl:call-template name="generalization-relations"/>
      <xsl:call-template name="realization-relations"/>
      <xsl:call-template name="dependency-relations"/>
    </xsl:copy>
  </xsl:template>

  <xsl:template name="relation">
    <xsl:param name="type"/>
    <xsl:param name="from"/>
    <xsl:param name="to"/>
    <xsl:if test="string($from) != '' and string($to) != '' and string($from) != string($to)">
      <rel:relation type="{$type}" from="{$from}" to="{$to}"/>
    </xsl:if>
  </xsl:template>

  <xsl:template name="term-relations">
    <xsl:for-each select="//trm:ref[@term][ancestor::*[@id]]
        [generate-id() = generate-id(key('ref-pair', concat(ancestor::*[@id][1]/@id, '|', @term))[1])]">
      <xsl:call-template name="relation">
        <xsl:with-param name="type" select="'references'"/>
        <xsl:with-param name="from" select="ancestor::*[@id][1]/@id"/>
        <xsl:with-param name="to" select="@term"/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="cite-relations">
    <xsl:for-each select="//src:cite[@source][ancestor::*[@id]]
        [generate-id() = generate-id(key('cite-pair', concat(ancestor::*[@id][1]/@id, '|', @source))[1])]">
      <xsl:call-template name="relation">
        <xsl:with-param name="type" select="'references'"/>
        <xsl:with-param name="from" select="ancestor::*[@id][1]/@id"/>
        <xsl:with-param name="to" select="@source"/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="association-relations">
    <xsl:for-each select="//*[@xsi:type = 'uml:Association'][@xml:id]">
      <xsl:variable name="association" select="@xml:id"/>
      <xsl:for-each select="*[local-name() = 'ownedEnd'][@type]">
        <xsl:call-template name="relation">
          <xsl:with-param name="type" select="'references'"/>
          <xsl:with-param name="from" select="$association"/>
          <xsl:with-param name="to" select="key('by-xmi-id', @type)/@xml:id"/>
        </xsl:call-template>
      </xsl:for-each>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="owned-attribute-relations">
    <xsl:for-each select="//*[@xml:id]/*[local-name() = 'ownedAttribute'][@association]">
      <xsl:call-template name="relation">
        <xsl:with-param name="type" select="'references'"/>
        <xsl:with-param name="from" select="ancestor::*[@xml:id][1]/@xml:id"/>
        <xsl:with-param name="to" select="key('by-xmi-id', @type)/@xml:id"/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="generalization-relations">
    <xsl:for-each select="//*[local-name() = 'generalization'][@general]
        [generate-id() = generate-id(key('uml-generalization', concat(../@xml:id, '|', @general))[1])]">
      <xsl:call-template name="relation">
        <xsl:with-param name="type" select="'refines'"/>
        <xsl:with-param name="from" select="../@xml:id"/>
        <xsl:with-param name="to" select="key('by-xmi-id', @general)/@xml:id"/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="realization-relations">
    <xsl:for-each select="//*[local-name() = 'interfaceRealization'][@contract]
        [generate-id() = generate-id(key('uml-realization', concat(../@xml:id, '|', @contract))[1])]">
      <xsl:call-template name="relation">
        <xsl:with-param name="type" select="'implements'"/>
        <xsl:with-param name="from" select="../@xml:id"/>
        <xsl:with-param name="to" select="key('by-xmi-id', @contract)/@xml:id"/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="dependency-relations">
    <xsl:for-each select="//*[@xsi:type = 'uml:Dependency' or @xsi:type = 'uml:Usage']">
      <xsl:call-template name="relation">
        <xsl:with-param name="type" select="'depends-on'"/>
        <xsl:with-param name="from" select="key('by-xmi-id', @client)/@xml:id"/>
        <xsl:with-param name="to" select="key('by-xmi-id', @supplier)/@xml:id"/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
