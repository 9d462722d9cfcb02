<?xml version="1.0" encoding="UTF-8"?>
<!--
  Markdown to HTML, written as XSLT functions (the processor has no higher-order
  functions, so blocks are found by index over the text's lines). Handles front
  matter, ATX headings, fenced code, pipe tables, flat lists, paragraphs, and
  inline code, strong, emphasis and links.
-->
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

  <xsl:variable name="k:fence" select="'^\s*```'"/>
  <xsl:variable name="k:heading" select="'^(#{1,6})\s+(.*)$'"/>
  <xsl:variable name="k:list-item" select="'^\s*([-*+]|[0-9]+\.)\s+(.*)$'"/>
  <xsl:variable name="k:table-row" select="'^\s*\|'"/>
  <xsl:variable name="k:table-rule" select="'^\s*\|?\s*:?-{2,}'"/>
  <!-- A list runs over its items and their indented continuation lines. -->
  <xsl:variable name="k:list-line" select="$k:list-item || '|^\s{2,}\S'"/>

  <xsl:function name="k:markdown" as="node()*">
    <xsl:param name="text" as="xs:string"/>
    <xsl:variable name="lines" select="tokenize(k:without-front-matter(replace(replace($text, '\r', ''), '^\s+', '')), '\n')"/>
    <xsl:sequence select="k:blocks($lines, 1)"/>
  </xsl:function>

  <xsl:function name="k:without-front-matter" as="xs:string">
    <xsl:param name="text" as="xs:string"/>
    <xsl:sequence select="if (starts-with($text, '---&#10;') and contains(substring($text, 5), '&#10;---&#10;'))
                          then substring-after(substring($text, 5), '&#10;---&#10;') else $text"/>
  </xsl:function>

  <!-- The first index from $start on whose line matches $pattern, or count + 1. -->
  <xsl:function name="k:next-match" as="xs:integer">
    <xsl:param name="lines" as="xs:string*"/>
    <xsl:param name="start" as="xs:integer"/>
    <xsl:param name="pattern" as="xs:string"/>
    <xsl:sequence select="((for $j in $start to count($lines) return $j[matches($lines[$j], $pattern)]), count($lines) + 1)[1]"/>
  </xsl:function>

  <!-- The first index from $start on whose line does not match $pattern, or count + 1. -->
  <xsl:function name="k:next-other" as="xs:integer">
    <xsl:param name="lines" as="xs:string*"/>
    <xsl:param name="start" as="xs:integer"/>
    <xsl:param name="pattern" as="xs:string"/>
    <xsl:sequence select="((for $j in $start to count($lines) return $j[not(matches($lines[$j], $pattern))]), count($lines) + 1)[1]"/>
  </xsl:function>

  <xsl:function name="k:starts-block" as="xs:boolean">
    <xsl:param name="line" as="xs:string"/>
    <xsl:sequence select="matches($line, '^\s*$') or matches($line, $k:fence) or matches($line, $k:heading)
                          or matches($line, $k:list-item) or matches($line, $k:table-row)"/>
  </xsl:function>

  <!-- The blocks, one iteration each: $next is where the next block starts. -->
  <xsl:function name="k:blocks" as="node()*">
    <xsl:param name="lines" as="xs:string*"/>
    <xsl:param name="first" as="xs:integer"/>
    <xsl:iterate select="$first to count($lines)">
      <xsl:param name="next" as="xs:integer" select="$first"/>
      <xsl:variable name="i" select="."/>
      <xsl:choose>
        <xsl:when test="$i lt $next">
          <xsl:next-iteration><xsl:with-param name="next" select="$next"/></xsl:next-iteration>
        </xsl:when>
        <xsl:otherwise>
          <xsl:variable name="end" select="k:block-end($lines, $i)"/>
          <xsl:sequence select="k:block($lines, $i, $end)"/>
          <xsl:next-iteration><xsl:with-param name="next" select="$end"/></xsl:next-iteration>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:iterate>
  </xsl:function>

  <xsl:function name="k:is-table" as="xs:boolean">
    <xsl:param name="lines" as="xs:string*"/>
    <xsl:param name="i" as="xs:integer"/>
    <xsl:sequence select="matches($lines[$i], $k:table-row) and matches(($lines[$i + 1], '')[1], $k:table-rule)"/>
  </xsl:function>

  <!-- The index after the block that starts at $i. -->
  <xsl:function name="k:block-end" as="xs:integer">
    <xsl:param name="lines" as="xs:string*"/>
    <xsl:param name="i" as="xs:integer"/>
    <xsl:variable name="line" select="$lines[$i]"/>
    <xsl:sequence select="
        if (matches($line, '^\s*$')) then $i + 1
        else if (matches($line, $k:fence)) then k:next-match($lines, $i + 1, $k:fence) + 1
        else if (matches($line, $k:heading)) then $i + 1
        else if (k:is-table($lines, $i)) then k:next-other($lines, $i, $k:table-row)
        else if (matches($line, $k:list-item)) then k:next-other($lines, $i + 1, $k:list-line)
        else k:paragraph-end($lines, $i + 1)"/>
  </xsl:function>

  <!-- The HTML of the block at [$i, $end). -->
  <xsl:function name="k:block" as="node()*">
    <xsl:param name="lines" as="xs:string*"/>
    <xsl:param name="i" as="xs:integer"/>
    <xsl:param name="end" as="xs:integer"/>
    <xsl:variable name="line" select="$lines[$i]"/>
    <xsl:choose>
      <xsl:when test="matches($line, '^\s*$')"/>
      <xsl:when test="matches($line, $k:fence)">
        <xsl:variable name="language" select="normalize-space(replace($line, $k:fence, ''))"/>
        <pre><code>
          <xsl:if test="$language"><xsl:attribute name="class" select="'language-' || $language"/></xsl:if>
          <xsl:value-of select="string-join(subsequence($lines, $i + 1, $end - $i - 2), '&#10;')"/>
        </code></pre>
      </xsl:when>
      <xsl:when test="matches($line, $k:heading)">
        <xsl:element name="h{string-length(replace($line, $k:heading, '$1'))}">
          <xsl:sequence select="k:inline(replace($line, $k:heading, '$2'))"/>
        </xsl:element>
      </xsl:when>
      <xsl:when test="k:is-table($lines, $i)">
        <table>
          <thead><tr><xsl:for-each select="k:cells($line)"><th><xsl:sequence select="k:inline(.)"/></th></xsl:for-each></tr></thead>
          <tbody>
            <xsl:for-each select="subsequence($lines, $i + 2, $end - $i - 2)">
              <tr><xsl:for-each select="k:cells(.)"><td><xsl:sequence select="k:inline(.)"/></td></xsl:for-each></tr>
            </xsl:for-each>
          </tbody>
        </table>
      </xsl:when>
      <xsl:when test="matches($line, $k:list-item)">
        <xsl:element name="{if (matches($line, '^\s*[0-9]')) then 'ol' else 'ul'}">
          <xsl:for-each select="for $j in $i to $end - 1 return $j[matches($lines[$j], $k:list-item)]">
            <xsl:variable name="at" select="."/>
            <xsl:variable name="next" select="k:next-match($lines, $at + 1, $k:list-item)"/>
            <li><xsl:sequence select="k:inline(string-join((replace($lines[$at], $k:list-item, '$2'),
                subsequence($lines, $at + 1, min(($next, $end)) - $at - 1) ! normalize-space(.)), ' '))"/></li>
          </xsl:for-each>
        </xsl:element>
      </xsl:when>
      <xsl:otherwise>
        <p><xsl:sequence select="k:inline(string-join(subsequence($lines, $i, $end - $i), ' '))"/></p>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:function>

  <xsl:function name="k:paragraph-end" as="xs:integer">
    <xsl:param name="lines" as="xs:string*"/>
    <xsl:param name="i" as="xs:integer"/>
    <xsl:sequence select="((for $j in $i to count($lines) return $j[k:starts-block($lines[$j])]), count($lines) + 1)[1]"/>
  </xsl:function>

  <xsl:function name="k:cells" as="xs:string*">
    <xsl:param name="row" as="xs:string"/>
    <xsl:sequence select="tokenize(replace(normalize-space($row), '^\|\s*|\s*\|$', ''), '\s*\|\s*')"/>
  </xsl:function>

  <xsl:function name="k:inline" as="node()*">
    <xsl:param name="text" as="xs:string"/>
    <xsl:analyze-string select="$text"
        regex="`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\s][^*]*)\*|\[([^\]]+)\]\(([^)\s]+)\)">
      <xsl:matching-substring>
        <xsl:choose>
          <xsl:when test="regex-group(1)"><code><xsl:value-of select="regex-group(1)"/></code></xsl:when>
          <xsl:when test="regex-group(2)"><strong><xsl:sequence select="k:inline(regex-group(2))"/></strong></xsl:when>
          <xsl:when test="regex-group(3)"><em><xsl:sequence select="k:inline(regex-group(3))"/></em></xsl:when>
          <xsl:otherwise>
            <xsl:call-template name="link">
              <xsl:with-param name="href" select="regex-group(5)"/>
              <xsl:with-param name="content" as="node()*"><xsl:value-of select="regex-group(4)"/></xsl:with-param>
            </xsl:call-template>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:matching-substring>
      <xsl:non-matching-substring><xsl:value-of select="."/></xsl:non-matching-substring>
    </xsl:analyze-string>
  </xsl:function>
</xsl:stylesheet>
