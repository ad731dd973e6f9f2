#pragma once

#include <QCoreApplication>
#include <QTranslator>

// A translation, installed while it lives, that marks every text of one context it is asked for: a text a
// person reads comes out marked when it goes through tr().
class MarkingTranslator : public QTranslator
{
public:
    static inline const QString mark = QStringLiteral("[translated] ");

    explicit MarkingTranslator(const char* context)
        : m_context(context)
    {
        QCoreApplication::installTranslator(this);
    }
    ~MarkingTranslator() override { QCoreApplication::removeTranslator(this); }

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        return qstrcmp(context, m_context) == 0 ? mark + QString::fromUtf8(sourceText) : QString();
    }

private:
    QByteArray m_context;
};
