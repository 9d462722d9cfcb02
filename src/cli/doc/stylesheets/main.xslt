<?xml version="1.0" encoding="UTF-8"?>
<!--
  The documentation page of a combined specification: head, sidebar navigation,
  one page per top-level node, the graph panel and its data, styles and scripts.
  Input: the combined document, with the documentation report (doc:report) as
  the last child of its root.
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

  <xsl:import href="catchall.xslt"/>
  <xsl:import href="prose.xslt"/>
  <xsl:import href="terminology.xslt"/>
  <xsl:import href="organization.xslt"/>
  <xsl:import href="relation.xslt"/>
  <xsl:import href="decision.xslt"/>
  <xsl:import href="source.xslt"/>
  <xsl:import href="plan.xslt"/>
  <xsl:import href="artifact.xslt"/>
  <xsl:import href="llm.xslt"/>
  <xsl:import href="python.xslt"/>
  <xsl:import href="revision.xslt"/>
  <xsl:import href="graph.xslt"/>

  <xsl:output method="html" html-version="5" encoding="UTF-8" indent="yes"/>

  <xsl:key name="node-by-id" match="*[@id]" use="@id"/>
  <xsl:key name="rel-from" match="rel:relation" use="@from"/>
  <xsl:key name="rel-to" match="rel:relation" use="@to"/>
  <xsl:key name="org-by-ref" match="org:concept | org:task | org:reference" use="@ref"/>
  <xsl:key name="mapping-by-node" match="art:mapping" use="art:spec-ref/@node"/>
  <xsl:key name="drift-by-mapping" match="doc:drift" use="@mapping"/>
  <xsl:key name="drift-by-node" match="doc:drift" use="@node"/>
  <xsl:key name="fragments-by-mapping" match="doc:fragment" use="@mapping"/>

  <xsl:variable name="root" select="/*"/>
  <xsl:variable name="top-sections" select="$root/pr:section"/>
  <xsl:variable name="typed" select="//(org:concept | org:task | org:reference)"/>
  <xsl:variable name="terms" select="//trm:term[@id]"/>
  <xsl:variable name="decisions" select="//dec:decision[@id]"/>
  <xsl:variable name="plans" select="//pln:plan[@id]"/>
  <xsl:variable name="maps" select="//org:map[@id]"/>
  <xsl:variable name="sources" select="//src:source[@id]"/>
  <xsl:variable name="mappings" select="//art:mapping[@id]"/>
  <!-- Top-level content that no page of its own shows. -->
  <xsl:variable name="other" select="$root/* except ($top-sections | $root/(trm:term | dec:decision | pln:plan | org:map
      | src:source | art:mapping | art:exempt | rel:relation | org:concept | org:task | org:reference
      | rev:revision | idx:file | doc:report | llm:describe))"/>

  <!-- The title or name of a node, else its id. -->
  <xsl:function name="k:label" as="xs:string">
    <xsl:param name="node" as="element()"/>
    <xsl:sequence select="normalize-space(($node/(pr:title, pln:title, trm:name, dec:title, src:title, org:title), $node/@id)[1])"/>
  </xsl:function>

  <!-- The HTML id of a spec id. The page's own ids start with "-k-"; a spec id that
       starts with "-" gets "-s" in front, so that no spec id, whatever it is, meets
       one of them and no two spec ids meet each other. -->
  <xsl:function name="k:anchor" as="xs:string">
    <xsl:param name="id" as="xs:string?"/>
    <xsl:sequence select="if (starts-with($id, '-')) then '-s' || $id else string($id)"/>
  </xsl:function>

  <!-- Whether a link may point at $url: a relative or in-page URL, or one of the
       schemes below. Browsers drop white space inside a scheme, so this does too. -->
  <xsl:function name="k:followable" as="xs:boolean">
    <xsl:param name="url" as="xs:string?"/>
    <xsl:variable name="bare" select="replace(string($url), '\s', '')"/>
    <xsl:sequence select="not(matches($bare, '^[A-Za-z][A-Za-z0-9+.\-]*:'))
                          or matches($bare, '^(https?|ftps?|mailto|tel):', 'i')"/>
  </xsl:function>

  <!-- A link to $href with $content, or $content alone when $href may run script
       (javascript:, data: and other schemes). -->
  <xsl:template name="link">
    <xsl:param name="href" as="xs:string"/>
    <xsl:param name="content" as="node()*"/>
    <xsl:choose>
      <xsl:when test="k:followable($href)"><a href="{$href}"><xsl:sequence select="$content"/></a></xsl:when>
      <xsl:otherwise><span class="unlinked" title="Not linked: {$href}"><xsl:sequence select="$content"/></span></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The drift dot of a node: how many of its mappings drifted, and how. -->
  <xsl:template name="drift-dot">
    <xsl:param name="id" as="xs:string"/>
    <xsl:variable name="drift" select="key('drift-by-node', $id)"/>
    <xsl:variable name="spec" select="count($drift[@status = 'spec-drifted'])"/>
    <xsl:variable name="artifact" select="count($drift[@status = 'artifact-drifted'])"/>
    <xsl:if test="$spec + $artifact gt 0">
      <span class="drift-dot" title="{string-join((($spec || ' spec drifted')[$spec gt 0],
          ($artifact || ' artifact drifted')[$artifact gt 0]), ', ')}"/>
    </xsl:if>
  </xsl:template>

  <xsl:template match="/">
    <xsl:variable name="title" select="($top-sections[1]/pr:title/normalize-space(), 'Specification Documentation')[1]"/>
    <html lang="en">
      <head>
        <meta charset="utf-8"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <title><xsl:value-of select="$title"/></title>
        <link rel="preconnect" href="https://cdn.jsdelivr.net" crossorigin="anonymous"/>
        <link rel="stylesheet" href="https://cdn.jsdelivr.net/npm/@fontsource/inter@5.3.1/latin-400.css" integrity="sha384-zc+mzApNgdFM05uzzG/c/4wVZ4LHLa0ZrZyeZYh4tq7GukSAQ2T6xYGTgE+mssl6" crossorigin="anonymous"/>
        <link rel="stylesheet" href="https://cdn.jsdelivr.net/npm/@fontsource/inter@5.3.1/latin-600.css" integrity="sha384-sIxfdbMxNyRS8ALLKQtuDA2c/167yRmp3egSBaxjFVG167V3b1JFy7HPQdrxziBJ" crossorigin="anonymous"/>
        <link rel="stylesheet" href="https://cdn.jsdelivr.net/npm/@fontsource/source-serif-4@5.3.1/latin-400.css" integrity="sha384-Yhk5mLEkzKx29CSpJXzN4aMeXVEwyxBjv8GUrGqzfiYavqiHx6NrHs6jVkV6g0Zm" crossorigin="anonymous"/>
        <link rel="stylesheet" href="https://cdn.jsdelivr.net/npm/@fontsource/jetbrains-mono@5.3.1/latin-400.css" integrity="sha384-rDtx9NW9VQWFrGIe8txtelRagz09ojKYLeaff45i3hEq7ofdZdkNlxVO8XCT5yPu" crossorigin="anonymous"/>
        <link rel="stylesheet" id="-k-hljs-light" href="https://cdn.jsdelivr.net/npm/@highlightjs/cdn-assets@11.12.0/styles/github.min.css" integrity="sha384-eFTL69TLRZTkNfYZOLM+G04821K1qZao/4QLJbet1pP4tcF+fdXq/9CdqAbWRl/L" crossorigin="anonymous"/>
        <link rel="stylesheet" id="-k-hljs-dark" href="https://cdn.jsdelivr.net/npm/@highlightjs/cdn-assets@11.12.0/styles/github-dark.min.css" integrity="sha384-wH75j6z1lH97ZOpMOInqhgKzFkAInZPPSPlZpYKYTOqsaizPvhQZmAtLcPKXpLyH" crossorigin="anonymous" disabled="disabled"/>
        <script src="https://cdn.jsdelivr.net/npm/fuse.js@7.0.0/dist/fuse.min.js" integrity="sha384-PCSoOZTpbkikBEtd/+uV3WNdc676i9KUf01KOA8CnJotvlx8rRrETbDuwdjqTYvt" crossorigin="anonymous"></script>
        <style><xsl:value-of select="$k:styles"/></style>
      </head>
      <body>
        <button id="-k-nav-toggle" type="button" aria-label="Navigation" aria-expanded="false" title="Show the navigation">☰</button>
        <aside id="-k-sidebar">
          <div class="sidebar-head">
            <input id="-k-search" type="search" placeholder="Find..." autocomplete="off" aria-label="Search"/>
            <button id="-k-graph-toggle" type="button" title="Show the relation graph">Graph</button>
            <button id="-k-theme-toggle" type="button" title="Switch between light and dark">Theme</button>
          </div>
          <ul id="-k-search-results" hidden="hidden"></ul>
          <nav id="-k-nav"><xsl:call-template name="navigation"/></nav>
        </aside>
        <main id="-k-main">
          <div id="-k-breadcrumbs"></div>
          <xsl:if test="//rev:revision">
            <div class="revision-banner">Revision:
              <xsl:for-each select="//rev:revision">
                <xsl:apply-templates select="."/><xsl:if test="position() != last()">, </xsl:if>
              </xsl:for-each>
            </div>
          </xsl:if>
          <xsl:call-template name="pages"/>
        </main>
        <xsl:call-template name="graph-panel"/>
        <xsl:call-template name="graph-data"/>
        <script src="https://cdn.jsdelivr.net/npm/@highlightjs/cdn-assets@11.12.0/highlight.min.js" integrity="sha384-wjfDDhOPPdjtva8vWBhWeVprSpmxisEu5aYT3q1JyACqXpdKpo3PWZTMVq24MBix" crossorigin="anonymous"></script>
        <script src="https://cdn.jsdelivr.net/npm/cytoscape@3.35.1/dist/cytoscape.min.js" integrity="sha384-pT6fKPailJifTmIa6GL1xAvPlHg4V4qSyBkIqkm+5COPhcCegbxvDjXt81Pgm3uU" crossorigin="anonymous"></script>
        <script src="https://cdn.jsdelivr.net/npm/dagre@0.8.5/dist/dagre.min.js" integrity="sha384-2IH3T69EIKYC4c+RXZifZRvaH5SRUdacJW7j6HtE5rQbvLhKKdawxq6vpIzJ7j9M" crossorigin="anonymous"></script>
        <script src="https://cdn.jsdelivr.net/npm/cytoscape-dagre@2.5.0/cytoscape-dagre.js" integrity="sha384-u69h9ebXeSjlg6q/rb1zKTRAGu/h8deCl0409xpS/QJctMKnc4M9Fzkm01VOQdeF" crossorigin="anonymous"></script>
        <script src="https://cdn.jsdelivr.net/npm/layout-base@2.0.1/layout-base.js" integrity="sha384-5E2lB9AIGE6LRCnOOSTnZRlYZFZ01iMeN2fw97Z1r4Z/kXALxKw2AC+ZzQqoeDsG" crossorigin="anonymous"></script>
        <script src="https://cdn.jsdelivr.net/npm/cose-base@2.2.0/cose-base.js" integrity="sha384-RswRBkrMsPUYpJLbZ1CVA08zbNzAkykE2oGJTujBwfjWNdfxv2WVjLJNqv1LhAOp" crossorigin="anonymous"></script>
        <script src="https://cdn.jsdelivr.net/npm/cytoscape-fcose@2.2.0/cytoscape-fcose.js" integrity="sha384-uk5Wbjq1+KqUdHO30w7N7GrEGdzBhaJeW9o/ANF6v9+yx3M/cBmoX51C000JNCUf" crossorigin="anonymous"></script>
        <script><xsl:value-of select="$k:script"/></script>
      </body>
    </html>
  </xsl:template>

  <!-- Sidebar ====================================================== -->

  <xsl:template name="navigation">
    <xsl:if test="$maps">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Reading maps'"/>
        <xsl:with-param name="entries" as="node()*">
          <xsl:for-each select="$maps"><li><a href="#{k:anchor(@id)}"><xsl:value-of select="k:label(.)"/></a></li></xsl:for-each>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:for-each select="('concept', 'task', 'reference')">
      <xsl:variable name="kind" select="."/>
      <xsl:variable name="sections" select="$top-sections[@id = $typed[local-name() = $kind]/@ref]"/>
      <xsl:if test="$sections">
        <xsl:call-template name="nav-group">
          <xsl:with-param name="title" select="upper-case(substring($kind, 1, 1)) || substring($kind, 2) || 's'"/>
          <xsl:with-param name="entries" as="node()*"><xsl:apply-templates select="$sections" mode="nav"/></xsl:with-param>
          <xsl:with-param name="sortable" select="true()"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:for-each>
    <xsl:variable name="untyped" select="$top-sections[not(@id = $typed/@ref)]"/>
    <xsl:if test="$untyped">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Sections'"/>
        <xsl:with-param name="entries" as="node()*"><xsl:apply-templates select="$untyped" mode="nav"/></xsl:with-param>
        <xsl:with-param name="sortable" select="true()"/>
      </xsl:call-template>
    </xsl:if>
    <xsl:if test="$terms">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Glossary (' || count($terms) || ')'"/>
        <xsl:with-param name="entries" as="node()*">
          <li><a href="#-k-glossary">All terms</a></li>
          <xsl:for-each select="$terms">
            <xsl:sort select="lower-case(trm:name)"/>
            <li><a href="#{k:anchor(@id)}"><xsl:value-of select="k:label(.)"/></a></li>
          </xsl:for-each>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:if test="$decisions">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Decisions'"/>
        <xsl:with-param name="entries" as="node()*">
          <xsl:for-each select="$decisions">
            <li><a href="#{k:anchor(@id)}"><xsl:value-of select="(key('node-by-id', @ref)[self::pr:section]/k:label(.), string(@id))[1]"/>
              <span class="badge {if (@status = 'accepted') then 'badge-green' else if (@status = 'proposed') then 'badge-yellow' else 'badge-gray'}"><xsl:value-of select="@status"/></span></a></li>
          </xsl:for-each>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:if test="$plans">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Plans'"/>
        <xsl:with-param name="entries" as="node()*">
          <xsl:for-each select="$plans">
            <li><a href="#{k:anchor(@id)}"><xsl:value-of select="k:label(.)"/>
              <span class="badge {k:status-class(@status)}"><xsl:value-of select="@status"/></span></a></li>
          </xsl:for-each>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:if test="$sources">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Sources'"/>
        <xsl:with-param name="entries" as="node()*">
          <xsl:for-each select="$sources"><li><a href="#{k:anchor(@id)}"><xsl:value-of select="k:label(.)"/></a></li></xsl:for-each>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:if test="$mappings">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Artifact mappings'"/>
        <xsl:with-param name="entries" as="node()*">
          <xsl:for-each select="$mappings">
            <li><a href="#{k:anchor(@id)}"><xsl:value-of select="@id"/>
              <xsl:call-template name="drift-badge"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template></a></li>
          </xsl:for-each>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:if test="$other">
      <xsl:call-template name="nav-group">
        <xsl:with-param name="title" select="'Other content'"/>
        <xsl:with-param name="entries" as="node()*"><li><a href="#-k-other">Other content</a></li></xsl:with-param>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="nav-group">
    <xsl:param name="title" as="xs:string"/>
    <xsl:param name="entries" as="node()*"/>
    <xsl:param name="sortable" as="xs:boolean" select="false()"/>
    <div class="nav-group">
      <div class="nav-title"><xsl:value-of select="$title"/>
        <xsl:if test="$sortable">
          <button type="button" class="sort" data-sort="alpha" title="Sort alphabetically">A–Z</button>
          <button type="button" class="sort" data-sort="degree" title="Sort by connectivity">links</button>
        </xsl:if>
      </div>
      <ul><xsl:sequence select="$entries"/></ul>
    </div>
  </xsl:template>

  <xsl:template match="pr:section" mode="nav">
    <xsl:variable name="out" select="count(key('rel-from', @id))"/>
    <xsl:variable name="in" select="count(key('rel-to', @id))"/>
    <li data-label="{lower-case(k:label(.))}" data-degree="{$out + $in}">
      <a href="#{k:anchor(@id)}"><xsl:value-of select="k:label(.)"/>
        <xsl:call-template name="drift-dot"><xsl:with-param name="id" select="string(@id)"/></xsl:call-template>
        <xsl:if test="$out + $in gt 0"><span class="degree" title="{$out} outgoing, {$in} incoming relations">↗<xsl:value-of
            select="$out"/> ↙<xsl:value-of select="$in"/></span></xsl:if>
      </a>
      <xsl:if test="pr:section"><ul><xsl:apply-templates select="pr:section" mode="nav"/></ul></xsl:if>
    </li>
  </xsl:template>

  <!-- Pages ======================================================== -->

  <xsl:template name="pages">
    <xsl:for-each select="$top-sections">
      <div class="page" data-page="{k:anchor(@id)}"><xsl:apply-templates select="."/></div>
    </xsl:for-each>
    <xsl:if test="$terms">
      <div class="page" data-page="-k-glossary" id="-k-glossary">
        <h1>Glossary</h1>
        <dl class="glossary">
          <xsl:apply-templates select="$terms" mode="glossary"><xsl:sort select="lower-case(trm:name)"/></xsl:apply-templates>
        </dl>
      </div>
    </xsl:if>
    <xsl:for-each select="$decisions"><div class="page" data-page="{k:anchor(@id)}"><xsl:apply-templates select="."/></div></xsl:for-each>
    <xsl:for-each select="$plans"><div class="page" data-page="{k:anchor(@id)}"><xsl:apply-templates select="."/></div></xsl:for-each>
    <xsl:for-each select="$maps"><div class="page" data-page="{k:anchor(@id)}"><xsl:apply-templates select="."/></div></xsl:for-each>
    <xsl:if test="$sources">
      <div class="page" data-page="-k-sources" id="-k-sources">
        <h1>Sources / Bibliography</h1>
        <xsl:apply-templates select="$sources" mode="bibliography"/>
      </div>
    </xsl:if>
    <xsl:if test="$mappings">
      <div class="page" data-page="-k-artifacts" id="-k-artifacts">
        <h1>Artifact Mappings</h1>
        <xsl:apply-templates select="$mappings"/>
      </div>
    </xsl:if>
    <xsl:if test="$other">
      <div class="page" data-page="-k-other" id="-k-other">
        <h1>Other content</h1>
        <xsl:apply-templates select="$other"/>
      </div>
    </xsl:if>
  </xsl:template>

  <!-- Rendered in place by other templates, or not at all. -->
  <xsl:template match="rel:relation | idx:file | doc:report | doc:drift | doc:fragment | spec:*"/>

  <!-- Graph panel ================================================== -->

  <xsl:template name="graph-panel">
    <div id="-k-graph-panel" hidden="hidden">
      <div id="-k-graph-divider" title="Drag to resize"></div>
      <div class="graph-tools">
        <input id="-k-graph-filter" type="search" placeholder="Filter nodes..." aria-label="Filter nodes"/>
        <select id="-k-graph-layout" aria-label="Layout">
          <option value="dagre">Layered</option>
          <option value="fcose">Organic (force)</option>
          <option value="breadthfirst">Top-down hierarchy</option>
          <option value="cose">Spring (force)</option>
          <option value="grid">Grid by type</option>
        </select>
        <select id="-k-graph-scope" aria-label="Scope">
          <option value="full">Full graph</option>
          <option value="neighborhood">Current node and neighbours</option>
        </select>
        <button id="-k-graph-fit" type="button">Fit</button>
        <button id="-k-graph-close" type="button" aria-label="Close">×</button>
      </div>
      <div id="-k-graph-canvas"></div>
      <div id="-k-graph-message" hidden="hidden">The graph library could not be loaded (offline?). The rest of the page works without it.</div>
    </div>
  </xsl:template>

  <xsl:variable name="k:styles" as="xs:string"><![CDATA[
:root { --bg: #ffffff; --fg: #1f2328; --muted: #59636e; --line: #d1d9e0; --panel: #f6f8fa; --accent: #0969da;
  --green: #1a7f37; --yellow: #9a6700; --red: #cf222e; --gray: #6e7781; --drift: #bc4c00;
  --sans: Inter, system-ui, sans-serif; --serif: "Source Serif 4", Georgia, serif; --mono: "JetBrains Mono", ui-monospace, monospace; }
:root[data-theme="dark"] { --bg: #0d1117; --fg: #e6edf3; --muted: #9198a1; --line: #3d444d; --panel: #151b23; --accent: #4493f8;
  --green: #3fb950; --yellow: #d29922; --red: #f85149; --gray: #9198a1; --drift: #f0883e; }
* { box-sizing: border-box; }
body { margin: 0; display: flex; min-height: 100vh; background: var(--bg); color: var(--fg); font: 15px/1.55 var(--sans); }
a { color: var(--accent); text-decoration: none; } a:hover { text-decoration: underline; }
code, pre { font-family: var(--mono); font-size: 0.9em; }
pre { background: var(--panel); border: 1px solid var(--line); border-radius: 6px; padding: 0.8em; overflow: auto; }
#-k-sidebar { width: 300px; flex: none; border-right: 1px solid var(--line); background: var(--panel); padding: 12px;
  position: sticky; top: 0; height: 100vh; overflow-y: auto; }
.sidebar-head { display: flex; gap: 6px; margin-bottom: 8px; }
#-k-search { flex: 1; min-width: 0; padding: 6px 8px; border: 1px solid var(--line); border-radius: 6px; background: var(--bg); color: var(--fg); }
button { font: inherit; font-size: 12px; border: 1px solid var(--line); border-radius: 6px; background: var(--bg); color: var(--fg); cursor: pointer; padding: 4px 8px; }
#-k-search-results { list-style: none; margin: 0 0 12px; padding: 0; border: 1px solid var(--line); border-radius: 6px; background: var(--bg); }
#-k-search-results li { padding: 4px 8px; } #-k-search-results li.active { background: var(--accent); }
#-k-search-results li.active a { color: #fff; }
.nav-group { margin-bottom: 14px; } .nav-title { font-weight: 600; font-size: 12px; text-transform: uppercase; color: var(--muted); }
.nav-title .sort { font-size: 10px; padding: 0 4px; margin-left: 4px; text-transform: none; }
#-k-nav ul { list-style: none; margin: 4px 0; padding-left: 10px; } #-k-nav li { margin: 2px 0; }
#-k-nav a.current { font-weight: 600; }
.degree { color: var(--muted); font-size: 11px; margin-left: 6px; }
main { flex: 1; min-width: 0; padding: 24px 40px 80px; max-width: 980px; }
#-k-nav-toggle { display: none; }
@media (max-width: 760px) {
  #-k-nav-toggle { display: block; position: fixed; top: 8px; left: 8px; z-index: 30; font-size: 16px; }
  #-k-sidebar { position: fixed; left: 0; top: 0; z-index: 20; width: min(300px, 85vw); box-sizing: border-box;
    padding-top: 48px; transform: translateX(-100%); visibility: hidden; transition: transform 0.15s; }
  body.nav-open #-k-sidebar { transform: none; visibility: visible; box-shadow: 0 0 24px rgba(0, 0, 0, 0.25); }
  main { padding: 48px 16px 60px; }
}
#-k-breadcrumbs { color: var(--muted); font-size: 13px; margin-bottom: 12px; }
.revision-banner { font-size: 13px; color: var(--muted); border-bottom: 1px solid var(--line); padding-bottom: 8px; margin-bottom: 16px; }
.page { display: none; } .page.active { display: block; }
h1, h2, h3, h4, h5, h6 { font-family: var(--serif); font-weight: 600; line-height: 1.25; }
.anchor { margin-left: 8px; color: var(--muted); font-size: 0.7em; visibility: hidden; }
.section-title:hover .anchor { visibility: visible; }
.shortdesc { font-size: 1.05em; color: var(--muted); }
.badge { display: inline-block; font: 600 11px var(--sans); border-radius: 10px; padding: 1px 7px; margin-left: 6px; vertical-align: middle;
  color: #fff; background: var(--gray); }
.badge-green { background: var(--green); } .badge-yellow { background: var(--yellow); } .badge-red { background: var(--red); }
.badge-drift { background: var(--drift); } .badge-concept { background: #8250df; } .badge-task { background: #1f6feb; } .badge-reference { background: #57606a; }
.drift-dot { display: inline-block; width: 9px; height: 9px; border-radius: 50%; background: var(--drift); margin-left: 6px; vertical-align: middle; }
.card { border: 1px solid var(--line); border-radius: 8px; padding: 12px 16px; margin: 12px 0; }
.card-title { font-weight: 600; } .meta { color: var(--muted); font-size: 13px; margin: 4px 0; }
.relations { font-size: 13px; margin: 6px 0 12px; } .rel-type { font-family: var(--mono); color: var(--muted); }
.missing-ref { color: var(--red); text-decoration: line-through; }
.section-mappings { border-left: 3px solid var(--line); padding-left: 10px; margin: 10px 0; font-size: 13px; }
details.fragment summary { cursor: pointer; color: var(--accent); font-size: 13px; }
.note { border-left: 4px solid var(--accent); background: var(--panel); padding: 8px 12px; margin: 10px 0; border-radius: 4px; }
.note-warning, .note-danger { border-color: var(--red); } .note-tip { border-color: var(--green); } .note-important { border-color: var(--yellow); }
.note-label { font-weight: 600; text-transform: uppercase; font-size: 11px; margin-right: 8px; color: var(--muted); }
table { border-collapse: collapse; margin: 10px 0; } th, td { border: 1px solid var(--line); padding: 4px 8px; text-align: left; }
.glossary dt { font-weight: 600; } .glossary dd { margin: 2px 0 0; }
.term-ref { border-bottom: 1px dotted var(--accent); }
.unhandled { border: 2px solid var(--red); border-radius: 6px; padding: 6px 10px; margin: 8px 0; }
.range { font-family: var(--mono); margin-left: 8px; }
#-k-graph-panel { position: fixed; top: 0; right: 0; bottom: 0; width: 45vw; background: var(--bg); border-left: 1px solid var(--line);
  display: flex; flex-direction: column; z-index: 10; }
#-k-graph-panel[hidden] { display: none; }
#-k-graph-divider { position: absolute; left: -3px; top: 0; bottom: 0; width: 6px; cursor: col-resize; }
.graph-tools { display: flex; gap: 6px; padding: 8px; border-bottom: 1px solid var(--line); flex-wrap: wrap; }
.graph-tools input, .graph-tools select { font: inherit; font-size: 12px; background: var(--bg); color: var(--fg); border: 1px solid var(--line); border-radius: 6px; }
#-k-graph-canvas { flex: 1; } #-k-graph-message { padding: 16px; color: var(--muted); }
]]></xsl:variable>

  <xsl:variable name="k:script" as="xs:string"><![CDATA[
(function () {
  "use strict";
  var root = document.documentElement;
  var pages = Array.prototype.slice.call(document.querySelectorAll(".page"));
  var storage = {
    get: function (key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } },
    set: function (key, value) { try { window.localStorage.setItem(key, value); } catch (e) { /* private mode */ } }
  };

  // Pages: one at a time, chosen by the URL fragment.
  // The id a fragment names; a malformed escape is taken as written.
  function idOf(fragment) {
    try { return decodeURIComponent(fragment); } catch (e) { return fragment; }
  }
  function pageOf(id) {
    var el = id ? document.getElementById(id) : null;
    return { el: el, page: el ? el.closest(".page") : null };
  }
  // The heading or card title of an element without its anchor and badges, else its text.
  function titleOf(el) {
    var heading = el.querySelector("h1, h2, h3, h4, h5, h6, .card-title, dt");
    if (heading) {
      heading = heading.cloneNode(true);
      heading.querySelectorAll(".anchor, .badge, .drift-dot").forEach(function (n) { n.remove(); });
    }
    return (heading || el).textContent.replace(/\s+/g, " ").trim().slice(0, 80);
  }
  function show(id) {
    var found = pageOf(id);
    var page = found.page || pages[0];
    if (!page) return;
    pages.forEach(function (p) { p.classList.toggle("active", p === page); });
    document.querySelectorAll("#-k-nav a").forEach(function (a) { a.classList.toggle("current", idOf(a.getAttribute("href").slice(1)) === id); });
    revealInSidebar(document.querySelector("#-k-nav a.current"));
    setNavOpen(false);
    var crumbs = document.getElementById("-k-breadcrumbs");
    var parts = [titleOf(page)];
    if (found.el && found.el !== page && found.el !== page.firstElementChild) parts.push(titleOf(found.el));
    crumbs.textContent = parts.join(" › ");
    if (found.el && found.el !== page) found.el.scrollIntoView({ block: "start" });
    else window.scrollTo(0, 0);
    currentId = found.el ? id : page.getAttribute("data-page");
    if (graph.cy && graph.scope() === "neighborhood") graph.draw();
  }
  var currentId = null;
  // The sidebar scrolls so that the current entry is in view.
  function revealInSidebar(link) {
    var sidebar = document.getElementById("-k-sidebar");
    if (!link || !sidebar) return;
    var box = sidebar.getBoundingClientRect(), at = link.getBoundingClientRect();
    if (at.top < box.top || at.bottom > box.bottom) sidebar.scrollTop += at.top - box.top - box.height / 3;
  }
  // On narrow screens the sidebar is hidden behind a button.
  function setNavOpen(open) {
    document.body.classList.toggle("nav-open", open);
    document.getElementById("-k-nav-toggle").setAttribute("aria-expanded", open ? "true" : "false");
  }
  document.getElementById("-k-nav-toggle").addEventListener("click", function () {
    setNavOpen(!document.body.classList.contains("nav-open"));
    revealInSidebar(document.querySelector("#-k-nav a.current"));
  });
  window.addEventListener("hashchange", function () { show(idOf(location.hash.slice(1))); });

  // Theme: light or dark, remembered under "theme".
  function applyTheme(theme) {
    root.setAttribute("data-theme", theme);
    var light = document.getElementById("-k-hljs-light"), dark = document.getElementById("-k-hljs-dark");
    if (light) light.disabled = theme === "dark";
    if (dark) dark.disabled = theme !== "dark";
    if (graph.cy) graph.style();
  }
  document.getElementById("-k-theme-toggle").addEventListener("click", function () {
    var theme = root.getAttribute("data-theme") === "dark" ? "light" : "dark";
    storage.set("theme", theme);
    applyTheme(theme);
  });

  // Search: every element with an id, by its title (weight 2) and its text (weight 1).
  var items = Array.prototype.slice.call(document.querySelectorAll("main [id]")).map(function (el) {
    return { id: el.id, label: titleOf(el), content: el.textContent.replace(/\s+/g, " ").trim() };
  });
  var fuse = typeof window.Fuse === "function"
    ? new window.Fuse(items, { keys: [{ name: "label", weight: 2 }, { name: "content", weight: 1 }],
                               threshold: 0.4, minMatchCharLength: 2, ignoreLocation: true })
    : null;
  function find(query) {
    if (fuse) return fuse.search(query).slice(0, 20).map(function (r) { return r.item; });
    var q = query.toLowerCase();
    var byLabel = items.filter(function (i) { return i.label.toLowerCase().indexOf(q) >= 0; });
    var byText = items.filter(function (i) { return byLabel.indexOf(i) < 0 && i.content.toLowerCase().indexOf(q) >= 0; });
    return byLabel.concat(byText).slice(0, 20);
  }
  var search = document.getElementById("-k-search"), results = document.getElementById("-k-search-results");
  var active = -1;
  function renderResults() {
    var query = search.value.trim();
    results.innerHTML = "";
    active = -1;
    if (query.length < 2) { results.hidden = true; return; }
    find(query).forEach(function (item) {
      var li = document.createElement("li"), a = document.createElement("a");
      a.href = "#" + item.id;
      a.textContent = item.label;
      li.appendChild(a);
      results.appendChild(li);
    });
    results.hidden = results.children.length === 0;
  }
  function highlight(index) {
    var entries = results.children;
    if (!entries.length) return;
    active = (index + entries.length) % entries.length;
    Array.prototype.forEach.call(entries, function (li, i) { li.classList.toggle("active", i === active); });
  }
  search.addEventListener("input", renderResults);
  search.addEventListener("keydown", function (event) {
    if (event.key === "ArrowDown") { highlight(active + 1); event.preventDefault(); }
    else if (event.key === "ArrowUp") { highlight(active - 1); event.preventDefault(); }
    else if (event.key === "Enter") {
      var target = results.children[Math.max(active, 0)];
      if (target) location.hash = target.querySelector("a").getAttribute("href");
    } else if (event.key === "Escape") { search.value = ""; renderResults(); }
  });

  // Section groups sorted by name or by number of relations.
  document.querySelectorAll(".sort").forEach(function (button) {
    button.addEventListener("click", function () {
      var list = button.closest(".nav-group").querySelector("ul");
      var entries = Array.prototype.slice.call(list.children);
      entries.sort(button.getAttribute("data-sort") === "alpha"
        ? function (a, b) { return (a.dataset.label || "").localeCompare(b.dataset.label || ""); }
        : function (a, b) { return (+b.dataset.degree || 0) - (+a.dataset.degree || 0); });
      entries.forEach(function (li) { list.appendChild(li); });
    });
  });

  // Graph panel.
  var graph = {
    cy: null,
    data: JSON.parse(document.getElementById("-k-graph-data").textContent),
    panel: document.getElementById("-k-graph-panel"),
    scope: function () { return document.getElementById("-k-graph-scope").value; },
    colors: { concept: "#8250df", task: "#1f6feb", reference: "#57606a", section: "#0969da", term: "#1a7f37",
              decision: "#9a6700", plan: "#bf3989", map: "#0550ae", source: "#6e7781", artifact: "#bc4c00" },
    // Labels too small to read (zoomed out below 1/2) are not drawn: drawing thousands of
    // them was most of the time a large graph took.
    style: function () {
      var fg = getComputedStyle(root).getPropertyValue("--fg").trim();
      graph.cy.style([
        { selector: "node", style: { "label": "data(label)", "background-color": "data(color)", "color": fg,
          "font-size": 10, "min-zoomed-font-size": 6, "text-valign": "bottom", "text-margin-y": 4, "width": 18, "height": 18 } },
        { selector: "edge", style: { "width": 1.5, "line-color": "#8c959f", "target-arrow-color": "#8c959f",
          "target-arrow-shape": "triangle", "curve-style": "bezier", "label": "data(type)", "font-size": 8,
          "min-zoomed-font-size": 6, "color": fg } },
        { selector: ".faded", style: { "opacity": 0.15 } },
        { selector: ".current", style: { "border-width": 3, "border-color": fg } }
      ]);
    },
    // Past this many nodes the whole graph opens slowly and lays out slowly: the panel
    // opens on the current node and its neighbours, and offers only the fast layouts.
    large: 300,
    slowLayouts: { dagre: true, fcose: true, cose: true },
    isLarge: function () { return graph.data.nodes.length > graph.large; },
    elements: function () {
      var nodes = graph.data.nodes, edges = graph.data.edges;
      var known = nodes.some(function (n) { return n.id === currentId; });
      var centre = known ? currentId : graph.isLarge() && nodes.length ? nodes[0].id : null;
      if (graph.scope() === "neighborhood" && centre !== null) {
        var keep = {}; keep[centre] = true;
        edges.forEach(function (e) { if (e.from === centre) keep[e.to] = true; if (e.to === centre) keep[e.from] = true; });
        nodes = nodes.filter(function (n) { return keep[n.id]; });
        edges = edges.filter(function (e) { return keep[e.from] && keep[e.to]; });
      }
      return nodes.map(function (n) {
        return { data: { id: n.id, label: n.label, type: n.type, page: n.page, color: graph.colors[n.type] || "#6e7781" } };
      }).concat(edges.map(function (e, i) { return { data: { id: "e" + i, source: e.from, target: e.to, type: e.type } }; }));
    },
    // The layouts that the shown graph can take in a few seconds; a slow one chosen
    // before gives way to the grid.
    offerLayouts: function () {
      var select = document.getElementById("-k-graph-layout");
      var large = graph.cy.nodes().length > graph.large;
      Array.prototype.forEach.call(select.options, function (option) { option.disabled = large && !!graph.slowLayouts[option.value]; });
      if (select.selectedOptions[0] && select.selectedOptions[0].disabled) select.value = "grid";
    },
    layout: function () {
      graph.offerLayouts();
      var name = document.getElementById("-k-graph-layout").value;
      var options = { name: name, animate: false, fit: true, padding: 20 };
      if (name === "dagre" && typeof window.cytoscapeDagre === "undefined") options.name = "breadthfirst";
      if (name === "fcose" && typeof window.cytoscapeFcose === "undefined") options.name = "cose";
      if (options.name === "dagre") options.rankDir = "LR";
      if (options.name === "breadthfirst") options.directed = true;
      // Room for the labels, so that they can be read when zoomed in.
      if (options.name === "breadthfirst" || name === "grid") options.nodeDimensionsIncludeLabels = true;
      if (name === "grid") options.sort = function (a, b) { return a.data("type") < b.data("type") ? -1 : a.data("type") > b.data("type") ? 1 : 0; };
      graph.cy.layout(options).run();
    },
    draw: function () { if (graph.cy) graph.start(); },
    // Every drawing starts on a new instance: once a large graph had been drawn, the
    // renderer's caches made drawing it again in another layout many times slower.
    start: function () {
      if (graph.cy) graph.cy.destroy();
      graph.cy = window.cytoscape({ container: document.getElementById("-k-graph-canvas"), maxZoom: 1.2,
                                    elements: graph.elements() });
      window.korvaneGraph = graph.cy;
      graph.style();
      graph.cy.on("tap", "node", function (event) { location.hash = "#" + event.target.id(); });
      if (currentId) graph.cy.getElementById(currentId).addClass("current");
      graph.layout();
    },
    open: function () {
      graph.panel.hidden = false;
      var width = storage.get("korvane-graph-width");
      if (width) graph.panel.style.width = width;
      if (typeof window.cytoscape !== "function") { document.getElementById("-k-graph-message").hidden = false; return; }
      if (!graph.cy) {
        [window.cytoscapeDagre, window.cytoscapeFcose].forEach(function (ext) {
          if (ext) { try { window.cytoscape.use(ext); } catch (e) { /* registered already */ } }
        });
      }
      graph.start();
    }
  };
  document.getElementById("-k-graph-scope").value =
      graph.isLarge() || storage.get("korvane-graph-scope") === "neighborhood" ? "neighborhood" : "full";
  document.getElementById("-k-graph-toggle").addEventListener("click", function () {
    if (graph.panel.hidden) graph.open(); else graph.panel.hidden = true;
  });
  document.getElementById("-k-graph-close").addEventListener("click", function () { graph.panel.hidden = true; });
  document.getElementById("-k-graph-fit").addEventListener("click", function () { if (graph.cy) graph.cy.fit(undefined, 20); });
  document.getElementById("-k-graph-layout").addEventListener("change", graph.draw);
  document.getElementById("-k-graph-scope").addEventListener("change", function () {
    storage.set("korvane-graph-scope", graph.scope());
    graph.draw();
  });
  document.getElementById("-k-graph-filter").addEventListener("input", function () {
    if (!graph.cy) return;
    var q = this.value.trim().toLowerCase();
    graph.cy.nodes().forEach(function (n) {
      n.toggleClass("faded", q.length > 0 && n.data("label").toLowerCase().indexOf(q) < 0 && n.id().toLowerCase().indexOf(q) < 0);
    });
  });
  (function () {
    var divider = document.getElementById("-k-graph-divider"), dragging = false;
    divider.addEventListener("mousedown", function (event) { dragging = true; event.preventDefault(); });
    window.addEventListener("mousemove", function (event) {
      if (dragging) graph.panel.style.width = Math.max(240, window.innerWidth - event.clientX) + "px";
    });
    window.addEventListener("mouseup", function () {
      if (!dragging) return;
      dragging = false;
      storage.set("korvane-graph-width", graph.panel.style.width);
      if (graph.cy) graph.cy.resize();
    });
  })();

  applyTheme(storage.get("theme") === "dark" ? "dark" : "light");
  if (window.hljs) document.querySelectorAll("pre code").forEach(function (block) { window.hljs.highlightElement(block); });
  show(idOf(location.hash.slice(1)));
})();
]]></xsl:variable>
</xsl:stylesheet>
