#pragma once

#include <QLibrary>
#include <QString>

#include <type_traits>

// The functions of a library loaded when it is first needed rather than linked, so that a start does not map
// it and what it brings with it. The library stays loaded for the rest of the process. `problem()` names why
// it cannot be used: it did not load, or the first function looked up is missing; empty when all is well.
class LibraryFunctions
{
public:
    LibraryFunctions(const QString& name, int version)
        : m_library(name, version)
    {
        load();
    }

    // A library of Talvo's own, named by its path.
    explicit LibraryFunctions(const QString& path)
        : m_library(path)
    {
        load();
    }

    // Sets `function` to the library's function of that name, or to null.
    template <typename Function>
    void find(Function& function, const char* name)
    {
        static_assert(std::is_pointer_v<Function>);
        function = m_problem.isEmpty() ? reinterpret_cast<Function>(m_library.resolve(name)) : nullptr;
        if (!function && m_problem.isEmpty())
            m_problem = m_library.errorString();
    }

    QString problem() const { return m_problem; }

private:
    void load()
    {
        if (!m_library.load())
            m_problem = m_library.errorString();
    }

    QLibrary m_library;
    QString m_problem;
};
