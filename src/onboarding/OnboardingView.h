#pragma once

#include <QWidget>

class AuthenticationManager;

// The first-run guide. Its steps are not part of this version: the page says so and lets the person go on,
// which completes the first run as the guide's last step does.
class OnboardingView : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingView(AuthenticationManager& authManager, QWidget* parent = nullptr);
};
