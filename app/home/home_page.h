#pragma once

#include <QWidget>

#include "app/home/home_page_state.h"

class HomeView;

// The connection screen: the state that acts and the view that draws, living and going together.
class HomePage : public QWidget {
    Q_OBJECT
  public:
    explicit HomePage(HomePageArgs args, QWidget* parent = nullptr);
    ~HomePage() override;

    HomePageState* state() const { return m_state; }
    HomeView* view() const { return m_view; }
    VpnController* controller() const { return m_state->controller(); }

  private:
    HomePageState* m_state;
    HomeView* m_view = nullptr;
};
