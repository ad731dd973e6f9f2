#include "input/RepetitionHandlerStandIn.h"

RepetitionHandler::RepetitionHandler(DirectTextInsertion& directTextInsertion, TextFormatter& textFormatter)
    : m_directTextInsertion(directTextInsertion)
    , m_textFormatter(textFormatter)
{}

bool RepetitionHandler::fixRepetitionInActiveField(QLineEdit*, QTextEdit*, const QString&)
{
    return false;
}

bool RepetitionHandler::isRepetitionOfPreviousText(const QString&, const QString&)
{
    return false;
}
