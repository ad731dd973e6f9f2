/*
 * Checks and compares model names as plain text, without asking the server. One function adds the
 * default tag, and the lookup applies it to both sides, so the tagged and untagged spellings of a
 * model match.
 */
#include "ModelNames.h"

#include <QRegularExpression>

#include <array>

namespace ModelNames {

bool isValid(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*(/[A-Za-z0-9._-]+)*(:[A-Za-z0-9._-]+)?$"));
    return !name.isEmpty() && name.size() <= 256 && pattern.match(name).hasMatch();
}

QString canonical(const QString& name)
{
    // The tag follows the last ':' of the last path segment; a registry host may carry a port
    // ("host:5000/m").
    const qsizetype slash = name.lastIndexOf(u'/');
    // Without a '/' lastIndexOf gives -1 and the search starts at 0. For "host:5000/m" it starts
    // at the "m", finds no ':' and the result is "host:5000/m:latest".
    if (name.indexOf(u':', slash + 1) >= 0)
        return name;
    return name + QStringLiteral(":latest");
}

bool contains(const QStringList& installed, const QString& name)
{
    // Without this check an empty name would be looked up as ":latest".
    if (name.isEmpty())
        return false;
    const QString wanted = canonical(name);
    for (const QString& entry : installed) {
        if (entry == name || canonical(entry) == wanted)
            return true;
    }
    return false;
}

bool supportsImages(const QString& name)
{
    static const std::array<QLatin1String, 7> families = {
        QLatin1String("llava"),       QLatin1String("llama3.2-vision"), QLatin1String("minicpm-v"),
        QLatin1String("bakllava"),    QLatin1String("moondream"),       QLatin1String("cogvlm"),
        QLatin1String("phi-3-vision")};
    const QString lower = name.toLower();
    for (const QLatin1String family : families) {
        if (lower.contains(family))
            return true;
    }
    return false;
}

} // namespace ModelNames
