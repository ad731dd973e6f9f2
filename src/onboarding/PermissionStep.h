#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <utility>

class OnboardingFlow;
class PermissionStepLayout;
class QLabel;
class QPushButton;
class StepHeader;

// A page that asks for one permission: a badge, why it is needed, what it brings, and either a button that
// asks for it or, once granted, a confirmation and "Continue". The microphone and accessibility pages differ
// only in their texts and in the request they make.
class PermissionStep : public QWidget
{
    Q_OBJECT

public:
    struct Texts
    {
        int step = 0;
        QString title;
        QString symbol;
        QString subtitle;
        QString explanation;
        QList<std::pair<QString, QString>> benefits; // symbol, text
        QString granted;
        QString request;
        QString requestSymbol;
        QString requirement;
    };

    PermissionStep(OnboardingFlow& flow, Texts texts, QWidget* parent = nullptr);

    // Whether the page shows its granted form (confirmation and Continue).
    bool showsGrantedForm() const;
    // The advice shown when the request found the permission missing; empty when none shows.
    QString shownProblem() const;

Q_SIGNALS:
    void continueRequested();
    void requestPressed();

protected:
    OnboardingFlow& flow() const { return m_flow; }
    // Refreshes the page from the guide's state.
    void refresh();
    virtual bool isGranted() const = 0;
    // What to tell the person while the permission is missing after a request; empty for nothing.
    virtual QString problem() const = 0;

private:
    OnboardingFlow& m_flow;
    QWidget* m_grantedForm = nullptr;
    QWidget* m_requestForm = nullptr;
    QLabel* m_problem = nullptr;
};
