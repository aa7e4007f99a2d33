<?xml version="1.0" encoding="UTF-8"?>
<!--
  Plumwire's NewsML stylesheet: turns one NewsML story into the header lines
  the capture program reads (Name=Value), one empty line, then the body, one
  line per paragraph.
    Title     the headline
    Category  the agency's category code (Property "Category")
    Priority  the urgency
    Version   the revision number
    MPEGFILE  the audio component's reference (Href), when there is one
    Source    the provider
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="windows-1252"/>
  <xsl:strip-space elements="*"/>

  <xsl:template match="/">
    <xsl:variable name="item" select="/NewsML/NewsItem[1]"/>
    <xsl:variable name="component" select="$item/NewsComponent"/>
    <xsl:text>Title=</xsl:text>
    <xsl:value-of select="normalize-space($component/NewsLines/HeadLine)"/>
    <xsl:text>&#10;Category=</xsl:text>
    <xsl:value-of select="$component/DescriptiveMetadata/Property[@FormalName='Category']/@Value"/>
    <xsl:text>&#10;Priority=</xsl:text>
    <xsl:value-of select="$item/NewsManagement/Urgency/@FormalName"/>
    <xsl:text>&#10;Version=</xsl:text>
    <xsl:value-of select="normalize-space($item/Identification/NewsIdentifier/RevisionId)"/>
    <xsl:text>&#10;MPEGFILE=</xsl:text>
    <xsl:value-of select="$component/ContentItem[MediaType/@FormalName='Audio'][1]/@Href"/>
    <xsl:text>&#10;Source=</xsl:text>
    <xsl:value-of select="$component/AdministrativeMetadata/Provider/Party/@FormalName"/>
    <xsl:text>&#10;&#10;</xsl:text>
    <xsl:for-each select="$component/ContentItem[MediaType/@FormalName='Text']/DataContent//p">
      <xsl:value-of select="normalize-space(.)"/>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
