// Parsing the command line against a command's option table.
#include "tools/unfurl/options.h"

#include <algorithm>
#include <cstdint>

namespace qv::unfurl {

namespace {

// Returns the first row with that letter, or nullptr when there is none.
const OptionSpec* Find(const CommandSpec& spec, char16_t letter) {
    for (const OptionSpec& o : spec.options)
        if (static_cast<char16_t>(o.letter) == letter)
            return &o;
    return nullptr;
}

// Always returns Usage, so a caller can return its result directly. The problem line is followed
// by the command's usage.
ParseResult Refuse(const CommandSpec& spec, const std::string& problem, std::ostream& err) {
    err << "unfurl " << spec.letter << ": " << problem << "\n";
    PrintUsage(spec, err);
    return ParseResult::Usage;
}

} // namespace

// A flag and an absent option both give an empty value; Has tells them apart.
UString ParsedArgs::Value(char letter) const {
    const auto it = options.find(letter);
    return it == options.end() ? UString() : it->second;
}

ParseResult ParseArgs(const CommandSpec& spec, const Args& args, ParsedArgs& parsed,
                      std::ostream& err) {
    // Reset first, so nothing from an earlier parse survives.
    parsed = ParsedArgs();
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const UString& a = args[i];
        // An argument shorter than two characters, or one without a leading '-', is an operand.
        // This makes "-" alone an operand, and after "--" every argument is one.
        if (optionsEnded || a.size() < 2 || a[0] != u'-') {
            parsed.operands.push_back(a);
            continue;
        }
        if (a == u"--") {
            optionsEnded = true;
            continue;
        }
        if (a == u"--help" || a == u"-h")
            return ParseResult::Help;
        // Any long option other than --help is refused.
        if (a[1] == u'-')
            return Refuse(spec, "unknown option '" + ToUtf8(a) + "'", err);
        // A group of letters: flags, the last of which may take a value.
        for (size_t k = 1; k < a.size(); ++k) {
            // An 'h' anywhere in a group asks for help, as in "-nh", so no option row can use that
            // letter.
            if (a[k] == u'h')
                return ParseResult::Help;
            const OptionSpec* o = Find(spec, a[k]);
            if (o == nullptr)
                return Refuse(spec, "unknown option '-" + ToUtf8(a.substr(k, 1)) + "'", err);
            if (o->value == nullptr) {
                // Repeating an option overwrites its earlier value.
                parsed.options[o->letter] = UString();
                continue;
            }
            // The rest of the group is the value: "-ndout" gives n as a flag and d = "out".
            // Otherwise the next argument is taken whole, even if it starts with '-'. The break
            // follows because the group is used up.
            if (k + 1 < a.size()) {
                parsed.options[o->letter] = a.substr(k + 1);
            } else if (i + 1 < args.size()) {
                parsed.options[o->letter] = args[++i];
            } else {
                return Refuse(spec, std::string("option '-") + o->letter + "' needs " + o->value,
                              err);
            }
            break;
        }
    }
    // The counts are checked only after every argument is read, so a help request wins even when
    // operands are missing.
    if (parsed.operands.size() < spec.minOperands)
        return Refuse(spec, "missing " + std::string(spec.operands), err);
    if (parsed.operands.size() > spec.maxOperands)
        return Refuse(spec, "too many operands", err);
    return ParseResult::Run;
}

void PrintUsage(const CommandSpec& spec, std::ostream& out) {
    out << "usage: unfurl " << spec.letter;
    for (const OptionSpec& o : spec.options) {
        out << " [-" << o.letter;
        if (o.value != nullptr)
            out << " " << o.value;
        out << "]";
    }
    out << " " << spec.operands << "\n  " << spec.summary << "\n";
    // The help texts start in one column, after the widest option.
    const auto head = [](const OptionSpec& o) {
        return std::string("-") + o.letter + (o.value != nullptr ? std::string(" ") + o.value : "");
    };
    std::string help = "-h, --help";
    size_t width = help.size();
    for (const OptionSpec& o : spec.options)
        width = std::max(width, head(o).size());
    for (const OptionSpec& o : spec.options) {
        std::string text = head(o);
        // "-h, --help" is 10 wide, so with "-d DEST" (7) every head is padded to 12 and the texts
        // line up.
        text.resize(width + 2, ' ');
        out << "  " << text << o.help << "\n";
    }
    help.resize(width + 2, ' ');
    out << "  " << help << "this help\n";
}

} // namespace qv::unfurl
