/*
 * Turns findings that are already measured into the text blocks the stand prints. Each report
 * collects lines in a vector, status first and verdict after, closes them with a rule and joins
 * them into one string. The typing and trigger verdicts come from if-chains that first rule out a
 * run that proves nothing, such as a failed control or a flag that did not rise, and only then
 * judge the flag's effect, so the order of the branches matters.
 */
#include <string>
#include <vector>

#include "ui/SecureInputProbe.hpp"

namespace quorvel::SecureInputProbe {

namespace {

// The width counts characters, not bytes: "─" takes several bytes in UTF-8, so it is appended as a
// string and a one-char fill would not do. Zero or less gives an empty string.
std::string probeRule(int width) {
    std::string rule;
    for (int i = 0; i < width; ++i) rule += "─";
    return rule;
}

std::string probeJoined(const std::vector<std::string>& names) {
    if (names.empty()) return "ничего";
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The newline goes between lines, not after the last, so the empty first element of each report
// makes its text begin with a line break.
std::string probeLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::string probeReaction(bool carbon, bool tap) {
    return std::string("Carbon: ") + (carbon ? "СРАБОТАЛ" : "молчит") + " · тап: " + (tap ? "видит" : "слеп");
}

} // namespace

// controlOK and methodCount are used as given, not recounted from the trials. A zero control
// outranks secureUp: if no text arrives without the flag, a failure under it says nothing about
// the flag.
std::string typingReport(const std::vector<Trial>& trials, int controlOK, int methodCount, bool secureUp) {
    std::vector<std::string> lines{"", "──── ПРОБА SECURE INPUT ────"};
    for (const auto& t : trials) {
        std::string line = std::string("  ") + (t.secure ? "под флагом " : "контроль   ") + " · " +
                           (t.landed ? "ДОШЛО " : "не дошло") + " · " + t.name;
        if (!t.landed) line += "  (в поле: «" + t.got + "»)";
        lines.push_back(std::move(line));
    }
    if (controlOK == 0) {
        lines.insert(lines.end(),
                     {"", "  ВЫВОД: НЕУБЕДИТЕЛЬНО. Контроль не прошёл ни одним способом — значит дело не в",
                      "  Secure Input, а в правах на постинг событий (Accessibility) или в фокусе окна.",
                      "  Судить о флаге по этому запуску нельзя."});
    } else if (!secureUp) {
        lines.insert(lines.end(),
                     {"", "  ВЫВОД: НЕУБЕДИТЕЛЬНО. Флаг поднять не удалось — холдер не запустился."});
    } else {
        std::vector<std::string> through, blocked;
        // Walking methods() rather than the trials keeps both lists in the fixed method order. The
        // first flagged trial with a method's name decides and the break skips later ones; a
        // method with no flagged trial goes in neither list.
        for (const auto& method : methods()) {
            for (const auto& t : trials) {
                if (!t.secure || t.name != method.name) continue;
                (t.landed ? through : blocked).push_back(t.name);
                break;
            }
        }
        lines.push_back("");
        lines.push_back("  контроль прошёл способами: " + std::to_string(controlOK) + " из " +
                        std::to_string(methodCount));
        lines.push_back("  ПОД ЧУЖИМ SECURE INPUT доходит: " + probeJoined(through));
        lines.push_back("  ПОД ЧУЖИМ SECURE INPUT не доходит: " + probeJoined(blocked));
    }
    lines.push_back(probeRule(28));
    return probeLines(lines);
}

std::string fieldReport(const FieldFindings& f) {
    std::vector<std::string> lines{
        "",
        "──── ПРОБА: НАСТОЯЩЕЕ ПОЛЕ ПАРОЛЯ ────",
        std::string("  Secure Input до фокуса: ") + (f.flagBefore ? "включён" : "выключен") +
            " · после фокуса: " + (f.flagAfter ? "ВКЛЮЧЁН САМ" : "остался выключен"),
        "  Accessibility про это поле: role=" + f.role + " subrole=" + f.subrole,
        "  РЕШЕНИЕ ПОЛИТИКИ: вердикт=" + f.verdict + " canWrite=" + (f.canWrite ? "true" : "false") +
            (f.canWrite ? "  ⚠️ ЭТО ДЫРА" : "  ✓ молчим, как надо"),
        "  доходит в поле пароля: " + probeJoined(f.arrive),
        "  НЕ доходит: " + probeJoined(f.missing),
        "",
    };
    // Needs a change from off to on: a flag that was up before the focus could belong to another
    // process and would prove nothing about this field.
    if (f.flagAfter && !f.flagBefore) {
        lines.push_back("  ВЫВОД 1: фокус в поле пароля сам поднимает флаг — значит в нативных полях");
        lines.push_back("  глобальный флаг И ЕСТЬ признак «передо мной пароль», отдельный сигнал не нужен.");
    }
    if (f.subrole == "AXSecureTextField")
        lines.push_back("  ВЫВОД 2: Accessibility честно называет поле AXSecureTextField — сигнал годный.");
    else
        lines.push_back("  ВЫВОД 2: AX вернул subrole=" + f.subrole + " — на этот сигнал опираться нельзя.");
    lines.push_back(probeRule(36));
    return probeLines(lines);
}

std::string triggerReport(const TriggerFindings& f) {
    std::vector<std::string> lines{"", "──── ПРОБА ТРИГГЕРА (Carbon-хоткей против тапа) ────",
                                   "  контроль    · " + probeReaction(f.controlCarbon > 0, f.controlTap > 0)};
    // Without the flag, carbon and tap would not describe the flagged case, so the line leaves
    // them out.
    lines.push_back(f.flagUp ? "  под флагом  · " + probeReaction(f.carbon, f.tap)
                             : "  под флагом  · не проверено: флаг поднять не удалось");
    lines.push_back("");
    // The hot key must have fired in the control before its silence under the flag can mean
    // anything. With controlCarbon 1, flagUp and carbon true and tap false, the first three tests
    // fail and the fourth reports that the hot key gets through.
    if (f.controlCarbon <= 0) {
        lines.push_back(
            "  ВЫВОД: НЕУБЕДИТЕЛЬНО — хоткей не сработал даже без флага (не зарегистрировался?).");
    } else if (!f.flagUp) {
        lines.push_back("  ВЫВОД: НЕУБЕДИТЕЛЬНО — холдер не поднял флаг.");
    } else if (!f.tap && !f.carbon) {
        lines.push_back("  ВЫВОД: под Secure Input замолкают ОБА пути — и тап, и Carbon-хоткей.");
    } else if (!f.tap) {
        lines.push_back("  ВЫВОД: Carbon-хоткей РАБОТАЕТ сквозь Secure Input — тап ослеп, хоткей сработал.");
        lines.push_back(
            "  Значит триггер диктовки можно продублировать Carbon-ом и не терять его при залипании.");
    } else {
        lines.push_back("  ВЫВОД: НЕУБЕДИТЕЛЬНО — под флагом тап ПРОДОЛЖАЕТ видеть нажатие, значит");
        lines.push_back("  синтетика идёт мимо изучаемого фильтра, и про настоящую клавишу опыт молчит.");
    }
    lines.push_back(probeRule(50));
    return probeLines(lines);
}

std::string manualTriggerReport(const TriggerFindings& f) {
    std::vector<std::string> lines{"", "──── ПРОБА ТРИГГЕРА (живое нажатие) ────",
                                   "  контроль    · " + probeReaction(f.controlCarbon > 0, f.controlTap > 0),
                                   "  под флагом  · " + probeReaction(f.carbon, f.tap), ""};
    // Two silent controls point to a key that was not pressed; a silent hot key beside a tap that
    // saw the key points to the registration. This test must come first, since the next condition
    // alone would catch both cases.
    if (f.controlCarbon <= 0 && f.controlTap <= 0) {
        lines.push_back(
            "  ВЫВОД: НЕУБЕДИТЕЛЬНО — на контроле не сработало ничего. Похоже, клавишу не нажали.");
    } else if (f.controlCarbon <= 0) {
        lines.push_back("  ВЫВОД: НЕУБЕДИТЕЛЬНО — Carbon молчит даже без флага, регистрация не работает.");
    } else if (!f.flagUp) {
        lines.push_back("  ВЫВОД: НЕУБЕДИТЕЛЬНО — флаг поднять не удалось.");
    } else if (!f.carbon) {
        lines.push_back(
            "  ВЫВОД: под Secure Input замолкают ОБА пути. Дублировать хоткей Carbon-ом смысла нет.");
    } else if (!f.tap) {
        lines.push_back("  ВЫВОД: Carbon-хоткей ПРОБИВАЕТ Secure Input. Тап ослеп, хоткей сработал —");
        lines.push_back("  значит триггер диктовки можно продублировать Carbon-ом, и при залипшем флаге");
        lines.push_back("  человек хотя бы сможет надиктовать и вставить.");
    } else {
        lines.push_back("  ВЫВОД: Carbon сработал, но и тап всё видит — флаг, похоже, не действовал.");
    }
    lines.push_back(probeRule(41));
    return probeLines(lines);
}

} // namespace quorvel::SecureInputProbe
