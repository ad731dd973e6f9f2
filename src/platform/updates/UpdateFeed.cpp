/*
 * Turns an RSS update feed into a list of UpdateItem values and orders version strings. parse()
 * makes one forward pass through the XML, handing an item's enclosure to readEnclosure(), and
 * returns either the usable items in document order or one error. compareVersions() stands apart
 * and keeps no state.
 */
#include "updates/UpdateFeed.h"

#include <QXmlStreamReader>

namespace {

Error feedError(const QString& message)
{
    return Error{QStringLiteral("UpdateFeed"), 1, message};
}

void readEnclosure(QXmlStreamReader& xml, UpdateItem& item)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    for (const QXmlStreamAttribute& attribute : attributes)
        item.propertiesDictionary.insert(attribute.qualifiedName().toString(), attribute.value().toString());
    item.fileURL = QUrl(attributes.value(QStringLiteral("url")).toString());
    item.contentLength = attributes.value(QStringLiteral("length")).toLongLong();
    // Looked up by namespace, so the prefix the feed chose does not matter; the plain key set
    // below comes on top of the prefixed one from the loop.
    item.signature = attributes.value(UpdateFeed::kNamespace, QStringLiteral("edSignature")).toString();
    if (!item.signature.isEmpty())
        item.propertiesDictionary.insert(QStringLiteral("edSignature"), item.signature);
}

} // namespace

Result<QList<UpdateItem>> UpdateFeed::parse(const QByteArray& document)
{
    QXmlStreamReader xml(document);
    QList<UpdateItem> items;
    bool sawRss = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"rss") {
            sawRss = true;
            continue;
        }
        if (xml.name() != u"item" || !xml.namespaceUri().isEmpty())
            continue;
        UpdateItem item;
        // Ends at the item's closing tag. Each branch must consume its whole element, or the next
        // call would step into its children or stop at its end tag instead.
        while (xml.readNextStartElement()) {
            const bool ours = xml.namespaceUri() == kNamespace;
            const QStringView name = xml.name();
            if (!ours && name == u"enclosure") {
                readEnclosure(xml, item);
                xml.skipCurrentElement();
            } else if (!ours && name == u"description") {
                item.releaseNotes = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (!ours && name == u"title") {
                item.title = xml.readElementText(QXmlStreamReader::SkipChildElements);
            } else if (ours && name == u"version") {
                item.versionString = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (ours && name == u"shortVersionString") {
                item.displayVersionString =
                    xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (ours && name == u"channel") {
                item.channel = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else {
                xml.skipCurrentElement();
            }
        }
        if (item.displayVersionString.isEmpty())
            item.displayVersionString = item.versionString;
        // Without a version there is nothing to compare, so such an item is left out and the rest
        // of the feed still counts.
        if (!item.versionString.isEmpty())
            items.append(item);
    }
    // Checked first, because the loop also ends at a syntax error; items read before it are
    // discarded.
    if (xml.hasError())
        return std::unexpected(
            feedError(QStringLiteral("The update feed is not valid XML: %1").arg(xml.errorString())));
    if (!sawRss)
        return std::unexpected(feedError(QStringLiteral("The update feed is not an RSS document.")));
    return items;
}

// Compares part by part, as numbers where both parts are numbers: "1.10" beats "1.9" since 10
// exceeds 9, and "1.2" equals "1.2.0" because a missing part counts as 0. Other parts compare as
// text: "1.2b" beats "1.2" as "2b" sorts after "2".
int UpdateFeed::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString l = left.value(i, QStringLiteral("0"));
        const QString r = right.value(i, QStringLiteral("0"));
        bool lNumber = false, rNumber = false;
        const qulonglong ln = l.toULongLong(&lNumber);
        const qulonglong rn = r.toULongLong(&rNumber);
        if (lNumber && rNumber) {
            if (ln != rn)
                return ln < rn ? -1 : 1;
        } else if (const int text = l.compare(r); text != 0) {
            return text < 0 ? -1 : 1;
        }
    }
    return 0;
}
