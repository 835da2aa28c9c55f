/*
 * Turns the command line into ServerOptions. Every option except help is a name followed by a
 * value, and each value is checked by a small parser. The first problem stops parsing and is
 * returned as an error text. Options that are not given keep their defaults, and for a repeated
 * option the last value wins.
 */
#include "serveroptions.h"

#include <cstdlib>

namespace {

// Names match exactly and are case-sensitive. An unknown name gives nullopt, which the caller
// reports as an invalid value.
std::optional<ReplyMode> replyModeFromName(const std::string& name)
{
    if (name == "normal") return ReplyMode::Normal;
    if (name == "malformed") return ReplyMode::Malformed;
    if (name == "empty") return ReplyMode::Empty;
    if (name == "huge") return ReplyMode::Huge;
    if (name == "nul") return ReplyMode::Nul;
    if (name == "array") return ReplyMode::Array;
    if (name == "hang") return ReplyMode::Hang;
    return std::nullopt;
}

// The whole text must be a decimal number within [least, most]. For example, "12x" fails the end
// check, and 90000 for --hang-seconds exceeds 86400. Because strtol accepts leading spaces and a
// sign, " 5" and "+5" pass.
std::optional<int> integerFromText(const std::string& text, int least, int most)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < least || value > most) return std::nullopt;
    return static_cast<int>(value);
}

// Only the exact word "absent" leaves the member out. Any other text, including an empty one, is
// kept unchecked as the JSON value.
CountOverride countFromText(const std::string& text)
{
    if (text == "absent") return CountOverride{true, {}};
    return CountOverride{false, text};
}

} // namespace

std::string serverUsage()
{
    return "用法: corvid [选项]\n"
           "  --ready-after N          前 N 次 /proxy/connect 回答未就绪 (ret 1)\n"
           "  --ret JSON               就绪后 \"ret\" 的 JSON 值 (默认 0，例如 '\"0\"'、0.0、true、null)\n"
           "  --connect-reply MODE     /proxy/connect 的回答方式\n"
           "  --config-reply MODE      /proxy/seting/config 的回答方式\n"
           "                           MODE: normal malformed empty huge nul array hang\n"
           "  --connect-status CODE    /proxy/connect 的 HTTP 状态码 (默认 200)\n"
           "  --config-status CODE     /proxy/seting/config 的 HTTP 状态码 (默认 200)\n"
           "  --fail-count JSON        \"failCount\" 的 JSON 值，absent 表示不带该字段\n"
           "  --uncorrect-count JSON   \"unCorrectCount\" 的 JSON 值，absent 表示不带该字段\n"
           "  --hang-seconds N         hang 方式最多拖延的秒数 (默认 600)\n";
}

ParsedOptions parseServerOptions(const std::vector<std::string>& arguments)
{
    ParsedOptions parsed;
    ServerOptions& o = parsed.options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // Help ends parsing at once, even when later arguments are bad.
        if (name == "--help" || name == "-h") {
            parsed.helpRequested = true;
            return parsed;
        }
        // Every other name takes a value, so a name in last place, known or not, is reported as
        // lacking one.
        if (i + 1 >= arguments.size()) {
            parsed.error = "选项缺少取值或无法识别: " + name;
            return parsed;
        }
        // The next argument is always consumed as the value, even one starting with "--". For
        // example, "--ret --help" sets retJson to "--help".
        const std::string& value = arguments[++i];
        bool understood = true;
        if (name == "--ready-after") {
            const auto n = integerFromText(value, 0, 1000000);
            understood = n.has_value();
            if (n) o.readyAfter = *n;
        } else if (name == "--ret") {
            o.retJson = value;
        } else if (name == "--connect-reply" || name == "--config-reply") {
            const auto mode = replyModeFromName(value);
            understood = mode.has_value();
            // One branch serves both names, and the name picks which endpoint's behaviour is
            // changed.
            if (mode) (name == "--connect-reply" ? o.connect : o.config).mode = *mode;
        } else if (name == "--connect-status" || name == "--config-status") {
            const auto status = integerFromText(value, 100, 599);
            understood = status.has_value();
            if (status) (name == "--connect-status" ? o.connect : o.config).status = *status;
        } else if (name == "--fail-count") {
            o.failCount = countFromText(value);
        } else if (name == "--uncorrect-count") {
            o.unCorrectCount = countFromText(value);
        } else if (name == "--hang-seconds") {
            const auto n = integerFromText(value, 0, 86400);
            understood = n.has_value();
            if (n) o.hangSeconds = *n;
        } else {
            // The unknown name is reported after its would-be value has been consumed.
            parsed.error = "无法识别的选项: " + name;
            return parsed;
        }
        if (!understood) {
            parsed.error = "选项 " + name + " 的取值无效: " + value;
            return parsed;
        }
    }
    return parsed;
}
