<?xml version="1.0" encoding="UTF-8"?>
<!-- Any layer element that no other template renders: shown, not lost. -->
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

  <xsl:template match="*[starts-with(namespace-uri(), 'urn:korvane:')]">
    <div class="unhandled">
      <strong>Unhandled element</strong>
      <xsl:text> </xsl:text>
      <code><xsl:value-of select="name()"/></code>
      <xsl:if test="@id"> id=<code><xsl:value-of select="@id"/></code></xsl:if>
      <xsl:if test="@ref"> ref=<code><xsl:value-of select="@ref"/></code></xsl:if>
    </div>
  </xsl:template>
</xsl:stylesheet>
