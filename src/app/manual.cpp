/*
 * Turns the tables of Cli into text: a roff manual page, or a completion script for one of three
 * shells. page and completion are the entry points; they return the whole text as a string, and
 * main prints it. On the way, table text goes through the escaper its destination needs: roff for
 * the page, quoted for shell words, and spec for zsh options, which escapes for zsh first and then
 * quotes for the shell. Nothing is kept between calls. The page carries both the Russian and the
 * English descriptions, while the completions use the Russian ones.
 */
#include "app/manual.h"

#include <sstream>

#include "app/cli.h"

namespace Manual {
namespace {

// roff takes a line starting with a dot or an apostrophe as a request, and a hyphen may break.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // The \& prints nothing but takes the first place on the line, so ".config" comes out as text.
    // Only the first character is looked at, so the text must be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Inside single quotes of a shell word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // A quote can't be escaped within single quotes, so the word is closed, an escaped quote added
    // and the word reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string options(const Cli::Subcommand& s) {
    std::string all;
    for (auto& o : s.options) all += o.name + " ";
    for (auto& o : Cli::common()) all += o.name + " ";
    // Drops the space after the last name. Were there no names at all, size() - 1 would wrap to
    // the largest value and substr would still give an empty string.
    return all.substr(0, all.size() - 1);
}

std::string words(const Cli::Subcommand& s) {
    std::string all;
    for (auto& w : s.words) all += (all.empty() ? "" : " ") + w;
    return all;
}

void items(std::ostream& out, bool russian) {
    for (auto& s : Cli::table()) {
        // The full stop is added here, so descriptions in the table go without one.
        out << ".TP\n.B brinefold " << s.name << (s.operands.empty() ? "" : " \\fI" + roff(s.operands) + "\\fR") << "\n"
            << roff(russian ? s.ru : s.en) << ".\n";
        // RS and RE indent the options under their subcommand; without the closing RE the next
        // subcommand would be indented too.
        for (auto& o : s.options) out << ".RS\n.TP\n.B " << roff(o.name) << "\n" << roff(russian ? o.ru : o.en) << ".\n.RE\n";
    }
}

std::string bash() {
    std::ostringstream out;
    // The loop stops before the word under the cursor, so a half-typed subcommand still gets the
    // full list. The first earlier word without a leading dash is taken as the subcommand.
    out << "# bash completion for brinefold; written by brinefold --completion bash\n"
        << "_brinefold() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} sub= i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case ${COMP_WORDS[i]} in -*) ;; *) sub=${COMP_WORDS[i]}; break ;; esac\n"
        << "    done\n"
        << "    local words\n"
        << "    case $sub in\n";
    std::string subs;
    for (auto& s : Cli::table()) {
        subs += s.name + " ";
        out << "        " << s.name << ") words=" << quoted(options(s) + (s.words.empty() ? "" : " " + words(s))) << " ;;\n";
    }
    std::string top;
    // A mode's name may carry its operand after a space, and only the part before it is completed.
    // Without a space find gives npos and substr keeps the whole name.
    for (auto& o : Cli::modes()) top += " " + o.name.substr(0, o.name.find(' '));
    // This arm matches anything, so it has to follow the subcommands' own; it serves both an empty
    // sub and an unknown one. substr(1) cuts the leading space and would throw on an empty string,
    // so modes() needs at least one entry.
    out << "        *) words=" << quoted(subs + top.substr(1)) << " ;;\n"
        << "    esac\n"
        << "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        << "}\n"
        << "complete -o default -F _brinefold brinefold\n";
    return out.str();
}

// zsh's specs: 'name[what it does]', with the brackets and colons of the text escaped.
std::string spec(const Cli::Option& o) {
    std::string what;
    for (char c : o.ru) what += (c == '[' || c == ']' || c == ':' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return quoted(o.name.substr(0, o.name.find(' ')) + "[" + what + "]");
}

std::string zsh() {
    std::ostringstream out;
    out << "#compdef brinefold\n# zsh completion for brinefold; written by brinefold --completion zsh\n"
        << "_brinefold() {\n"
        << "    local -a subcommands\n"
        << "    subcommands=(\n";
    for (auto& s : Cli::table()) {
        std::string what;
        // _describe splits name from description at the first bare colon, so colons in the text
        // are escaped.
        for (char c : s.ru) what += c == ':' ? std::string("\\:") : std::string(1, c);
        out << "        " << quoted(s.name + ":" + what) << "\n";
    }
    // Word 1 is the program, so CURRENT 2 is the subcommand itself. After that the program's name
    // is shifted off and CURRENT lowered to match, so _arguments sees the subcommand as the
    // command: in "brinefold clean --y" CURRENT goes from 3 to 2. sub is read before the shift,
    // which would move it to words[1].
    out << "    )\n"
        << "    if (( CURRENT == 2 )); then\n"
        << "        _describe 'команда' subcommands\n"
        << "        return\n"
        << "    fi\n"
        << "    local sub=$words[2]\n"
        << "    shift words\n"
        << "    (( CURRENT-- ))\n"
        << "    case $sub in\n";
    for (auto& s : Cli::table()) {
        out << "        (" << s.name << ") _arguments";
        for (auto& o : s.options) out << " " << spec(o);
        for (auto& o : Cli::common()) out << " " << spec(o);
        // Known words are offered as a fixed list. Otherwise an operand is accepted with nothing
        // to suggest, also when most is -1; with most 0 no operand is described.
        if (!s.words.empty()) out << " " << quoted("*:операнд:(" + words(s) + ")");
        else if (s.most != 0) out << " " << quoted("*:операнд:");
        out << " ;;\n";
    }
    // zsh autoloads the file as the function's body, so the first completion only defines the
    // inner function; the call at the end makes that first one answer too.
    out << "    esac\n"
        << "}\n"
        << "_brinefold \"$@\"\n";
    return out.str();
}

std::string fish() {
    std::ostringstream out;
    std::string subs;
    // Gathered before the main loop, as the condition on every subcommand names them all: once one
    // is typed, no other is offered.
    for (auto& s : Cli::table()) subs += (subs.empty() ? "" : " ") + s.name;
    out << "# fish completion for brinefold; written by brinefold --completion fish\n"
        << "complete -c brinefold -f\n";
    for (auto& s : Cli::table()) {
        out << "complete -c brinefold -n " << quoted("not __fish_seen_subcommand_from " + subs) << " -a " << s.name << " -d "
            << quoted(s.ru) << "\n";
        auto when = quoted("__fish_seen_subcommand_from " + s.name);
        // fish's -l takes the long name without dashes, so substr(2) turns "--yes" into "yes". The
        // names must start with two dashes and carry no operand, as nothing is cut off here.
        for (auto& o : s.options) out << "complete -c brinefold -n " << when << " -l " << o.name.substr(2) << " -d " << quoted(o.ru) << "\n";
        for (auto& o : Cli::common()) out << "complete -c brinefold -n " << when << " -l " << o.name.substr(2) << " -d " << quoted(o.ru) << "\n";
        if (!s.words.empty()) out << "complete -c brinefold -n " << when << " -a " << quoted(words(s)) << "\n";
    }
    return out.str();
}

}  // namespace

std::string page(const std::string& version) {
    std::ostringstream out;
    // The fixed text is written with its roff escapes already in place; only values put into it,
    // such as the version, go through roff().
    out << ".\\\" Written by brinefold --man from the program's own table of commands.\n"
        << ".TH BRINEFOLD 1 \"\" \"Brinefold " << roff(version) << "\" \"Команды пользователя\"\n"
        << ".SH ИМЯ\nbrinefold \\- находит место на диске, которое можно вернуть, и убирает его в корзину\n"
        << ".SH ОБЗОР\n.B brinefold\n.br\n.B brinefold\n.I команда\n[\\fIпараметры\\fR] [\\fIоперанды\\fR]\n"
        << ".SH ОПИСАНИЕ\nБез команды открывается окно программы. С командой программа работает в терминале, без окна: "
        << "она выполняет те же действия, что и окно, и убирает файлы только в корзину, через журнал отмены, так что "
        << "убранное возвращает \\fBbrinefold undo\\fR, пока корзина не очищена.\n.PP\n"
        << "В терминале таблицы выровнены, размеры даны в тех же единицах, что и в окне, а долгая работа показывает "
        << "ход в стандартном потоке ошибок. Цвет есть, только когда вывод идёт в терминал и не задана переменная "
        << "\\fBNO_COLOR\\fR. С \\fB\\-\\-json\\fR каждая команда выводит один документ JSON.\n"
        << "Команды, которые что-то убирают, спрашивают подтверждения в терминале; без терминала они ничего не "
        << "делают без \\fB\\-\\-yes\\fR.\n"
        << ".SH КОМАНДЫ\n";
    items(out, true);
    out << ".SH ОБЩИЕ ПАРАМЕТРЫ\n";
    for (auto& o : Cli::common()) out << ".TP\n.B " << roff(o.name) << "\n" << roff(o.ru) << ".\n";
    out << ".SH ПАРАМЕТРЫ ЗАПУСКА\n";
    // Here the modes keep their whole name, operand included, unlike in the completions.
    for (auto& o : Cli::modes()) out << ".TP\n.B " << roff(o.name) << "\n" << roff(o.ru) << ".\n";
    out << ".SH КОДЫ ВОЗВРАТА\n.TP\n.B 0\nсделано.\n.TP\n.B 1\nнечего делать или отказано; причина выведена.\n"
        << ".TP\n.B 2\nневерный вызов: нет такой команды, параметра или операнда.\n"
        << ".SH ОКРУЖЕНИЕ\n.TP\n.B NO_COLOR\nнепустое значение выключает цвет.\n"
        << ".SH ФАЙЛЫ\n.TP\n.I ~/.local/state/brinefold/journal.json\nжурнал отмены: последние 60 действий.\n"
        << ".TP\n.I ~/.config/brinefold/settings.json\nнастройки.\n"
        << ".SH ПРИМЕРЫ\n.nf\nbrinefold scan\nbrinefold clean \\-\\-yes\nbrinefold clean cache\nbrinefold undo\n"
        << "brinefold trash \\-\\-empty\nbrinefold big \\-\\-json\n.fi\n"
        << ".SH ENGLISH\nWithout a subcommand Brinefold opens its window. With one it works in the terminal, without a "
        << "window, doing what the window does; files go only to the Trash through the undo journal, so "
        << "\\fBbrinefold undo\\fR puts them back until the Trash is emptied. Commands that remove anything ask on a "
        << "terminal, and do nothing without one unless given \\fB\\-\\-yes\\fR. \\fB\\-\\-json\\fR prints one JSON "
        << "document a command. Colour only on a terminal with \\fBNO_COLOR\\fR unset. Exit status: 0 done, 1 nothing to "
        << "do or refused (the reason is printed), 2 bad usage.\n";
    items(out, false);
    for (auto& o : Cli::common()) out << ".TP\n.B " << roff(o.name) << "\n" << roff(o.en) << ".\n";
    for (auto& o : Cli::modes()) out << ".TP\n.B " << roff(o.name) << "\n" << roff(o.en) << ".\n";
    return out.str();
}

// The name must match exactly, in lower case. For any other, main prints which shells are
// supported and exits with 2.
std::optional<std::string> completion(const std::string& shell) {
    if (shell == "bash") return bash();
    if (shell == "zsh") return zsh();
    if (shell == "fish") return fish();
    return std::nullopt;
}

}  // namespace Manual
