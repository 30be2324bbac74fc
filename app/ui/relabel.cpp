#include "app/ui/relabel.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>

#include "app/l10n/loc.h"

namespace relabel {
namespace {

// Watches its parent for the event; lives and dies with it.
class Follower : public QObject {
  public:
    Follower(QWidget* owner, std::function<void()> apply)
        : QObject(owner), m_apply(std::move(apply)) {
        owner->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::LanguageChange) m_apply();
        return false;
    }

  private:
    std::function<void()> m_apply;
};

}  // namespace

void follow(QWidget* owner, std::function<void()> apply) {
    apply();
    onChange(owner, std::move(apply));
}

void onChange(QWidget* owner, std::function<void()> apply) {
    new Follower(owner, std::move(apply));
}

QString again(const QString& text) {
    return loc::retranslated(text, loc::textsOf(loc::previousLanguage()), loc::L());
}

void keep(QLabel* label) {
    onChange(label, [label] {
        // Rich texts are built by their makers, who know what they hold.
        if (label->textFormat() != Qt::RichText) label->setText(again(label->text()));
    });
}

void keep(QAbstractButton* button) {
    onChange(button, [button] { button->setText(again(button->text())); });
}

}  // namespace relabel
