#include "ValueEditing.h"

#include <calyx/String.h>

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace Calyx::Internal {

namespace {

// The text without surrounding white space and one leading '+', as UTF-8.
std::string numberToken(const QString& text)
{
  QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('+'))) t.remove(0, 1);
  return t.toStdString();
}

bool isLineBreak(QChar c)
{
  return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

} // namespace

bool ValueRules::parseInt(const QString& text, std::int64_t& value)
{
  const std::string token = numberToken(text);
  if (token.empty() || token[0] == '+') return false;
  const char* first = token.data();
  const char* last = first + token.size();
  auto [stop, error] = std::from_chars(first, last, value);
  return error == std::errc() && stop == last;
}

bool ValueRules::parseFloat(const QString& text, double& value)
{
  const std::string token = numberToken(text);
  if (token.empty() || token[0] == '+') return false;
  const char* first = token.data();
  const char* last = first + token.size();
  auto [stop, error] = std::from_chars(first, last, value, std::chars_format::general);
  return error == std::errc() && stop == last && std::isfinite(value);
}

QString ValueRules::formatFloat(double value)
{
  return QString::fromStdString(Calyx::String(value));
}

QString ValueRules::check(const QString& text) const
{
  switch (type) {
  case ListEditor::Type::Int: {
    std::int64_t value = 0;
    if (!parseInt(text, value)) return QStringLiteral("not an integer");
    if (value < min_int) return QStringLiteral("below the minimum %1").arg(min_int);
    if (value > max_int) return QStringLiteral("above the maximum %1").arg(max_int);
    return {};
  }
  case ListEditor::Type::Float: {
    double value = 0;
    if (!parseFloat(text, value)) return QStringLiteral("not a finite number");
    if (value < min_float)
      return QStringLiteral("below the minimum %1").arg(formatFloat(min_float));
    if (value > max_float)
      return QStringLiteral("above the maximum %1").arg(formatFloat(max_float));
    return {};
  }
  case ListEditor::Type::String:
    if (std::any_of(text.begin(), text.end(), isLineBreak))
      return QStringLiteral("contains a line break");
    if (!valid_strings.isEmpty() && !valid_strings.contains(text))
      return QStringLiteral("not one of: %1").arg(valid_strings.join(QStringLiteral(", ")));
    return {};
  case ListEditor::Type::InputFile:
  case ListEditor::Type::OutputFile:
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
  const auto allowed = [&input](QLatin1String chars) {
    return std::all_of(input.begin(), input.end(), [chars](QChar c) {
      return c.isSpace() ||
             (c.unicode() < 128 && chars.contains(QLatin1Char(static_cast<char>(c.unicode()))));
    });
  };
  switch (rules_.type) {
  case ListEditor::Type::Int:
    if (!allowed(QLatin1String("0123456789+-"))) return Invalid;
    break;
  case ListEditor::Type::Float:
    if (!allowed(QLatin1String("0123456789+-.eE"))) return Invalid;
    break;
  default:
    if (std::any_of(input.begin(), input.end(), isLineBreak)) return Invalid;
    break;
  }
  return rules_.check(input).isEmpty() ? Acceptable : Intermediate;
}

void makeGuardedField(QLineEdit* field, const ValueRules& rules)
{
  field->setValidator(new ValueValidator(rules, field));
  const auto update = [field, rules](const QString& text) {
    // An empty field is not acceptable either, but nothing has been typed to complain about.
    const QString reason = text.isEmpty() ? QString() : rules.check(text);
    field->setStyleSheet(reason.isEmpty() ? QString()
                                          : QStringLiteral("QLineEdit { background: #ffd6d6; }"));
    field->setToolTip(reason.isEmpty() ? QString() : QStringLiteral("Refused: %1").arg(reason));
  };
  QObject::connect(field, &QLineEdit::textChanged, field, update);
  update(field->text());
}

QWidget* createValueEditor(QWidget* parent, const ValueRules& rules)
{
  if (rules.type == ListEditor::Type::String && !rules.valid_strings.isEmpty()) {
    auto* box = new QComboBox(parent);
    box->addItems(rules.valid_strings);
    return box;
  }
  auto* field = new QLineEdit(parent);
  makeGuardedField(field, rules);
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
