#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

// Which canned animation an AnimationView plays; `text` is the payload of `typing`.
struct AnimationType
{
    enum class Kind
    {
        typing,
        iconCarousel,
        loading,
        success,
        failure,
        pulse,
        wave,
        bounce
    };
    Kind kind = Kind::loading;
    QString text;

    static AnimationType typing(const QString& text) { return {Kind::typing, text}; }
    static AnimationType of(Kind kind) { return {kind, {}}; }
};

struct AnimationConfiguration
{
    qreal size = 24;
    // Typing only: one character every 0.05 x speed seconds.
    double speed = 1.0;
    QColor color = Qt::black;
    QColor secondaryColor = Qt::gray;
    // Carousel only: symbol names, each with a caption that is not drawn.
    QList<QPair<QString, QString>> icons;
};

// A self-contained view that plays one small animation once it is on screen.
class AnimationView : public QWidget
{
    Q_OBJECT

public:
    AnimationView(const AnimationType& type, const AnimationConfiguration& configuration,
                  QWidget* parent = nullptr);

    AnimationType type() const { return m_type; }
    AnimationConfiguration configuration() const { return m_configuration; }
    // The member view that draws the animation.
    QWidget* member() const { return m_member; }

private:
    AnimationType m_type;
    AnimationConfiguration m_configuration;
    QWidget* m_member;
};
