#pragma once

#include <QList>
#include <QString>

// The prompt that has a language model rewrite a meeting note along the sections of a template.
class TemplatePrompt
{
public:
    struct Section
    {
        QString title;
        QString description;
    };
    struct Template
    {
        QString name;
        QString context;
        QList<Section> sections;
    };

    static const QString instructions;

    // The template's context, or its name when the context is empty.
    static QString contextText(const Template& tmpl);
    // The first section's description, else the context, else the name.
    static QString systemText(const Template& tmpl);
    static QString sectionsText(const Template& tmpl);
    static QString build(const Template& tmpl, const QString& content, const QString& transcript);
};
