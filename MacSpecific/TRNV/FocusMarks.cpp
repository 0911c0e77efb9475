#include "MacSpecific/TRNV/FocusMarks.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QWidget>

namespace {

// Dark enough to stand out against a button's face and a text box's white
// (over 5:1 against both), and unlike the light outline of the default button.
const QColor kFocusColour(0, 95, 184);
// The ring's width, in pixels of the window's own scale.
const int kRingWidth = 2;

// The application's style with the rings added.
class FocusMarkStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        // A text box's frame wide enough for the ring, so that the ring lies
        // on the frame and the text is not covered.
        if (metric == PM_DefaultFrameWidth && qobject_cast<const QAbstractScrollArea*>(widget))
            return qMax(value, kRingWidth);
        return value;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        const bool focused = option->state & State_HasFocus;
        if (element == CE_PushButton && focused) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(kFocusColour, kRingWidth));
            painter->setBrush(Qt::NoBrush);
            const qreal inset = kRingWidth / 2.0;
            painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 3, 3);
            painter->restore();
        } else if (element == CE_ShapedFrame && qobject_cast<const QAbstractScrollArea*>(widget)) {
            // Focused, the ring covers the frame. Otherwise the part of the
            // frame beyond the style's own lines takes the box's ground, so
            // that the box looks as the style draws it.
            const int styleLines = baseStyle()->pixelMetric(PM_DefaultFrameWidth, option, widget);
            painter->save();
            painter->setPen(focused ? kFocusColour : option->palette.color(QPalette::Base));
            painter->setBrush(Qt::NoBrush);
            for (int line = focused ? 0 : styleLines; line < kRingWidth; ++line)
                painter->drawRect(option->rect.adjusted(line, line, -1 - line, -1 - line));
            painter->restore();
        }
    }
};

} // namespace

void markFocus(QWidget* root)
{
    // A widget's style is its own and reaches no child, so each control gets it.
    auto* style = new FocusMarkStyle;
    style->setParent(root);
    for (QPushButton* button : root->findChildren<QPushButton*>())
        button->setStyle(style);
    for (QAbstractScrollArea* box : root->findChildren<QAbstractScrollArea*>())
        box->setStyle(style);
}
