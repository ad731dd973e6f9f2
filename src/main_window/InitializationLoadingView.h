#pragma once

#include <QWidget>

class ModernLoader;

// The start-up screen: a spinner and "Getting everything ready..." centred on the window background.
class InitializationLoadingView : public QWidget
{
    Q_OBJECT

public:
    explicit InitializationLoadingView(QWidget* parent = nullptr);

    ModernLoader* loader() const { return m_loader; }

private:
    ModernLoader* m_loader;
};
