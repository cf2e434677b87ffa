/*
 * Decides whether typed text is an acceptable value and builds the widgets that enforce it.
 * ValueRules::check is the centre: it converts the text, tests the limits and returns a reason,
 * empty if the text is fine. The validator turns that reason into a Qt state, and the guarded
 * field shows it as colour and tooltip and passes it to the report. createValueEditor chooses
 * between such a field and a choice list.
 */
#include "ValueEditing.h"

#include <calyx/String.h>

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <string>

namespace Calyx::Internal {

namespace {

bool isLineBreak(QChar c)
{
  return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

} // namespace

bool ValueRules::toInt(const QString& text, std::int64_t& value)
{
  // std::int64_t need not be the same type as long long, so the parser gets its own variable. On
  // failure, value stays untouched.
  long long parsed = 0;
  if (!String::tryToLong(text.toStdString(), parsed)) return false;
  value = parsed;
  return true;
}

bool ValueRules::toFloat(const QString& text, double& value)
{
  // Read value only after a true result: a parsed infinity or NaN is refused after it has already
  // been written there.
  if (!String::tryToDouble(text.toStdString(), value) || !std::isfinite(value)) return false;
  if (value == 0.0) value = 0.0; // "-0" is the number 0, written "0"
  return true;
}

QString ValueRules::formatFloat(double value)
{
  return toQString(String(value));
}

QString ValueRules::check(const QString& text) const
{
  switch (type) {
  case ListEditor::Type::Int: {
    std::int64_t value = 0;
    if (!toInt(text, value)) return QStringLiteral("not an integer");
    if (value < min_int) return QStringLiteral("below the minimum %1").arg(min_int);
    if (value > max_int) return QStringLiteral("above the maximum %1").arg(max_int);
    return {};
  }
  case ListEditor::Type::Float: {
    double value = 0;
    if (!toFloat(text, value)) return QStringLiteral("not a finite number");
    if (value < min_float)
      return QStringLiteral("below the minimum %1").arg(formatFloat(min_float));
    if (value > max_float)
      return QStringLiteral("above the maximum %1").arg(formatFloat(max_float));
    return {};
  }
  case ListEditor::Type::String:
    if (std::any_of(text.begin(), text.end(), isLineBreak))
      return QStringLiteral("contains a line break");
    // An empty list means no restriction. The comparison is exact, including upper and lower case.
    if (!valid_strings.isEmpty() && !valid_strings.contains(text))
      return QStringLiteral("not one of: %1").arg(valid_strings.join(QStringLiteral(", ")));
    return {};
  case ListEditor::Type::InputFile:
  case ListEditor::Type::OutputFile:
    // Trimming serves this test alone; the name keeps its outer spaces, and whether the file
    // exists is not checked.
    if (text.trimmed().isEmpty()) return QStringLiteral("no file name");
    if (std::any_of(text.begin(), text.end(), isLineBreak))
      return QStringLiteral("contains a line break");
    return {};
  }
  return {};
}

ValueValidator::ValueValidator(ValueRules rules, QObject* parent)
  : QValidator(parent)
  , rules_(std::move(rules))
{}

QValidator::State ValueValidator::validate(QString& input, int& /*pos*/) const
{
  // Invalid makes the line edit reject the change outright, whereas Intermediate lets it stand but
  // blocks Return. With a minimum of 10, the user must be able to type "1" on the way to "12".
  if (std::any_of(input.begin(), input.end(), isLineBreak)) return Invalid;
  return rules_.check(input).isEmpty() ? Acceptable : Intermediate;
}

void makeGuardedField(QLineEdit* field, const ValueRules& rules, RefusalReport report)
{
  field->setValidator(new ValueValidator(rules, field));
  // Copies the rules, because the connection outlives this call and the caller's reference.
  const auto update = [field, rules](const QString& text) {
    // An empty field is not acceptable either, but nothing has been typed to complain about.
    const QString reason = text.isEmpty() ? QString() : rules.check(text);
    field->setStyleSheet(reason.isEmpty() ? QString()
                                          : QStringLiteral("QLineEdit { background: #ffd6d6; }"));
    field->setToolTip(reason.isEmpty() ? QString() : QStringLiteral("Refused: %1").arg(reason));
  };
  // textChanged also fires when code sets the text, so the colour stays right then too; the report
  // below uses textEdited, which fires only for edits by the user.
  QObject::connect(field, &QLineEdit::textChanged, field, update);
  update(field->text());
  if (report)
    QObject::connect(field, &QLineEdit::textEdited, field,
                     [rules, report = std::move(report)](const QString& text) {
                       report(text, text.isEmpty() ? QString() : rules.check(text));
                     });
}

QWidget* createValueEditor(QWidget* parent, const ValueRules& rules, RefusalReport report)
{
  // The choice list offers nothing but valid strings, so it needs no validator, and report is
  // never called for it.
  if (rules.type == ListEditor::Type::String && !rules.valid_strings.isEmpty()) {
    auto* box = new QComboBox(parent);
    box->addItems(rules.valid_strings);
    return box;
  }
  auto* field = new QLineEdit(parent);
  makeGuardedField(field, rules, std::move(report));
  return field;
}

QString describeRules(const ValueRules& rules)
{
  const auto range = [](const QString& lo, const QString& hi, bool has_lo, bool has_hi) {
    if (has_lo && has_hi) return QStringLiteral("%1 to %2").arg(lo, hi);
    if (has_lo) return QStringLiteral("at least %1").arg(lo);
    if (has_hi) return QStringLiteral("at most %1").arg(hi);
    return QString();
  };
  switch (rules.type) {
  case ListEditor::Type::Int:
    // A limit at the very end of the 64-bit range counts as none: a minimum of 1 with the default
    // maximum reads "at least 1".
    return range(QString::number(rules.min_int), QString::number(rules.max_int),
                 rules.min_int != std::numeric_limits<std::int64_t>::min(),
                 rules.max_int != std::numeric_limits<std::int64_t>::max());
  case ListEditor::Type::Float:
    return range(ValueRules::formatFloat(rules.min_float), ValueRules::formatFloat(rules.max_float),
                 std::isfinite(rules.min_float), std::isfinite(rules.max_float));
  case ListEditor::Type::String:
    if (rules.valid_strings.isEmpty()) return {};
    return QStringLiteral("one of: %1").arg(rules.valid_strings.join(QStringLiteral(", ")));
  default: return {};
  }
}

} // namespace Calyx::Internal
