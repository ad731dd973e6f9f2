#pragma once

#include <QString>
#include <QStringList>

// Model names as the model server knows them ("llama3", "llama3:latest", "library/phi3:mini").
namespace ModelNames {

// Names that may reach a command line or a Modelfile: letters, digits, '.', '_', '-', path segments after
// '/', one ":tag"; at most 256 characters; never starting with '-'.
bool isValid(const QString& name);

// The name with its tag: a name without ':' stands for its ":latest" entry.
QString canonical(const QString& name);

// Whether `installed` (as the server lists it) holds `name`, comparing canonical forms, so "llama3" is found
// as "llama3:latest" while "m:7b" and "m:13b" stay different.
bool contains(const QStringList& installed, const QString& name);

// The vision-model test: the lower-cased name contains one of the known vision model families.
bool supportsImages(const QString& name);

} // namespace ModelNames
