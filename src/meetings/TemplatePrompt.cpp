/*
 * Assembles the texts a model receives for a template. build joins, in this order, the fixed
 * instructions, the template's context, the note's content, the transcript and the sections, each
 * under its own heading or lead-in. systemText yields the separate system message. The values are
 * inserted as they are, so empty content or an empty transcript leaves its heading in place.
 */
#include "meetings/TemplatePrompt.h"

#include <QStringList>

// Ends with a heading and a line feed, because build puts the context text directly after it.
const QString TemplatePrompt::instructions = QString::fromUtf8(
    "You are an expert meeting assistant helping summarize a brainstorming session.\n\nYour job is to:\n1. "
    "Read "
    "the meeting notes and transcript provided.\n2. Use the template sections below to guide your response "
    "structure.\n3. Rewrite fragmented or unclear conversation into clear, coherent, and professional "
    "Markdown "
    "text.\n4. Preserve any emotion or tension conveyed, especially in feedback and disagreement.\n5. Do not "
    "include speaker names \u2014 just summarize in third person as a cohesive narrative.\n\n---\n\n## "
    "Meeting "
    "Template Context\n");

QString TemplatePrompt::contextText(const Template& tmpl)
{
    return tmpl.context.isEmpty() ? tmpl.name : tmpl.context;
}

QString TemplatePrompt::systemText(const Template& tmpl)
{
    // The first section's description wins; without one the context is used, and without that the
    // template's name.
    if (!tmpl.sections.isEmpty() && !tmpl.sections.first().description.isEmpty())
        return tmpl.sections.first().description;
    return contextText(tmpl);
}

QString TemplatePrompt::sectionsText(const Template& tmpl)
{
    // Sections A and B give "## A\na\n\n## B\nb"; a template without sections gives an empty
    // string.
    QStringList pieces;
    for (const Section& section : tmpl.sections)
        pieces.append(QStringLiteral("## ") + section.title + u'\n' + section.description);
    return pieces.join(QStringLiteral("\n\n"));
}

QString TemplatePrompt::build(const Template& tmpl, const QString& content, const QString& transcript)
{
    return instructions + contextText(tmpl) + QStringLiteral("\n\n## Meeting Note Content\n") + content +
           QStringLiteral("\n\n## Transcript\n") + transcript +
           QStringLiteral(
               "\n\n---\n\nNow, rewrite and summarize the conversation into the following structured "
               "Markdown format, strictly following the sections and using their descriptions as "
               "guidance.\n\n") +
           sectionsText(tmpl) +
           QStringLiteral("\n\nOnly respond with a structured Markdown summary. Make it clear, polished, and "
                          "professional.");
}
