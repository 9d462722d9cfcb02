<?xml version="1.0" encoding="UTF-8"?>
<!-- The graph data block: the nodes of the specification and the relations between them, as JSON. -->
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

  <xsl:function name="k:json" as="xs:string">
    <xsl:param name="text" as="xs:string?"/>
    <xsl:sequence select="'&quot;' || replace(replace(replace(replace(replace(replace(string($text),
        '\\', '\\\\'), '&quot;', '\\&quot;'), '&#10;', '\\n'), '&#13;', '\\r'), '&#9;', '\\t'), '&lt;', '\\u003c') || '&quot;'"/>
  </xsl:function>

  <!-- The kind of a node as the graph shows it. -->
  <xsl:function name="k:node-type" as="xs:string">
    <xsl:param name="node" as="element()"/>
    <xsl:variable name="root" select="root($node)"/>
    <xsl:sequence select="
      if ($node/self::pr:section) then
        (if (key('org-by-ref', $node/@id, $root)/self::org:concept) then 'concept'
         else if (key('org-by-ref', $node/@id, $root)/self::org:task) then 'task'
         else if (key('org-by-ref', $node/@id, $root)/self::org:reference) then 'reference'
         else 'section')
      else if ($node/self::trm:term) then 'term'
      else if ($node/self::dec:decision) then 'decision'
      else if ($node/self::pln:plan) then 'plan'
      else if ($node/self::org:map) then 'map'
      else if ($node/self::src:source) then 'source'
      else 'artifact'"/>
  </xsl:function>

  <xsl:function name="k:node-page" as="xs:string">
    <xsl:param name="node" as="element()"/>
    <xsl:sequence select="
      if ($node/self::pr:section) then k:anchor(($node/ancestor-or-self::pr:section)[1]/@id)
      else if ($node/self::trm:term) then '-k-glossary'
      else if ($node/self::src:source) then '-k-sources'
      else if ($node/self::art:mapping) then '-k-artifacts'
      else k:anchor($node/@id)"/>
  </xsl:function>

  <xsl:template name="graph-data">
    <xsl:variable name="nodes" select="//(pr:section | trm:term | dec:decision | pln:plan | org:map | src:source | art:mapping)[@id]"/>
    <xsl:variable name="ids" select="$nodes/@id/string()"/>
    <xsl:variable name="edges" select="//rel:relation[not(@to-spec)][@from = $ids][@to = $ids]"/>
    <script id="-k-graph-data" type="application/json">
      <xsl:text>{"nodes":[</xsl:text>
      <xsl:for-each select="$nodes">
        <xsl:if test="position() gt 1">,</xsl:if>
        <xsl:value-of select="'&#10;{&quot;id&quot;:' || k:json(k:anchor(@id)) || ',&quot;type&quot;:' || k:json(k:node-type(.))
                              || ',&quot;label&quot;:' || k:json(normalize-space(k:label(.)))
                              || ',&quot;page&quot;:' || k:json(k:node-page(.)) || '}'"/>
      </xsl:for-each>
      <xsl:text>],&#10;"edges":[</xsl:text>
      <xsl:for-each select="$edges">
        <xsl:if test="position() gt 1">,</xsl:if>
        <xsl:value-of select="'&#10;{&quot;from&quot;:' || k:json(k:anchor(@from)) || ',&quot;to&quot;:' || k:json(k:anchor(@to))
                              || ',&quot;type&quot;:' || k:json(@type) || '}'"/>
      </xsl:for-each>
      <xsl:text>]}</xsl:text>
    </script>
  </xsl:template>
</xsl:stylesheet>
