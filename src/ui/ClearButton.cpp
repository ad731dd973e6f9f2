/*
 * Enables a field's clear button at once when it holds text, otherwise at the first change to
 * non-empty text.
 */
#include "ui/ClearButton.h"

#include <QLineEdit>

#include <memory>

namespace ClearButton {

void addOnceTyped(QLineEdit* field)
{
    if (!field->text().isEmpty()) {
        field->setClearButtonEnabled(true);
        return;
    }
    // Shared because the lambda is built before connect returns the handle it must disconnect.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(field, &QLineEdit::textChanged, field, [field, connection](const QString& text) {
            if (text.isEmpty())
                return;
            QObject::disconnect(*connection);
            field->setClearButtonEnabled(true);
        });
}

} // namespace ClearButton
