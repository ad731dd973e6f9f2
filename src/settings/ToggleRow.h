#pragma once

#include <QAbstractButton>
#include <QWidget>

// A switch drawn as a pill with a sliding knob, tinted blue when on.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One settings row: an optional symbol, a title and a switch bound to a boolean that its owner keeps.
class ToggleRow : public QWidget
{
    Q_OBJECT

public:
    ToggleRow(const QString& symbol, const QString& title, bool on, QWidget* parent = nullptr);

    bool isOn() const;
    // Changes the shown state without emitting toggled().
    void setOn(bool on);
    ToggleSwitch* toggle() const { return m_switch; }

Q_SIGNALS:
    void toggled(bool on);

private:
    ToggleSwitch* m_switch;
};
