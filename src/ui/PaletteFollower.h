#pragma once

#include <QObject>

#include <functional>

// Keeps widgets in step with the application palette when it changes while they are shown (the desktop
// switched between light and dark). Qt leaves two kinds behind: a widget with a style sheet keeps the palette
// it had when the sheet was applied, and a colour worked out from the palette when a widget was built stays
// as it was. After a change, the first kind is polished again and the second works its colours out again
// through what it registered with `follow`.
class PaletteFollower : public QObject
{
    Q_OBJECT

public:
    // Watches the application palette from now on.
    static void install();
    // Runs `apply` now and after every change of the application palette, as long as `owner` lives.
    static void follow(QObject* owner, std::function<void()> apply);
    // Runs `react` after every change of the application palette, as long as `owner` lives.
    static void onChange(QObject* owner, std::function<void()> react);

Q_SIGNALS:
    void paletteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PaletteFollower(QObject* parent);
    static PaletteFollower* instance();
    void catchUp();

    bool m_pending = false;
};
