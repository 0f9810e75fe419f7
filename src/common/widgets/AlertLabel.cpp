#include "common/widgets/AlertLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The framework gives a label the role of static text; only the role differs here, the name is the text.
class AlertLabelAccessible : public QAccessibleWidget
{
public:
    explicit AlertLabelAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            return own.isEmpty() ? static_cast<QLabel *>(widget())->text() : own;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *alertLabelFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("AlertLabel") && object && object->isWidgetType())
        return new AlertLabelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

AlertLabel::AlertLabel(QWidget *parent) : QLabel(parent)
{
    // Once per process: the framework keeps the factories for the process's lifetime.
    static const bool installed = [] {
        QAccessible::installFactory(alertLabelFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

void AlertLabel::setAlert(const QString &text)
{
    setText(text);
    if (text.isEmpty())
        return;
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
