#pragma once

#include <QWidget>

class QLabel;

// The two lines above a wizard page: "Step 6 of 6" in small grey type over the page's title in large bold
// type.
class StepHeader : public QWidget
{
    Q_OBJECT

public:
    StepHeader(const QString& title, int step, int totalSteps, QWidget* parent = nullptr);

    void setStep(int step, int totalSteps);
    void setTitle(const QString& title);
    QString stepText() const;
    QString title() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QLabel* m_step;
    QLabel* m_title;
};
