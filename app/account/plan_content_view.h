#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "app/account/plan_content.h"
#include "app/ui/icons.h"

// A plan's description drawn on its card without a web view: a JSON feature list, the blocks
// of its HTML, or its plain text, whichever the text turns out to be.
class PlanContent : public QWidget {
    Q_OBJECT
  public:
    enum class Form { empty, json, html, plain };

    explicit PlanContent(const QString& content, QWidget* parent = nullptr);
    Form form() const { return m_form; }

    // The feature rows of a JSON list whose first object has "feature"; null for anything else.
    static QWidget* buildJson(const QString& trimmed);
    static QWidget* line(const PlanLine& line);
    // The glyph in `colour` beside `text`, level with its first line.
    static QWidget* bulletRow(icons::Glyph glyph, const QColor& colour, QWidget* text);
    static QWidget* header(const PlanHeader& header);
    static icons::Glyph glyphOf(PlanIcon icon);

    static constexpr QRgb kDivider = 0xFFEBF0F6;

  private:
    Form m_form = Form::empty;
};
