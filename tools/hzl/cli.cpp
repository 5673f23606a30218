/*
 * Turns a command line into the run of one command and an exit status. AddCommand declares a
 * subcommand and stores its usage error under the CLI::App pointer; RunCommandLine later sets up
 * help, parses, refuses leftover arguments and calls the command's Run. A command has to be
 * declared through AddCommand before that, since the lookup of its usage error otherwise yields
 * empty text. Help and version requests end with 0, usage errors with 2.
 */
#include "tools/hzl/cli.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "tools/file_io/console.h"

namespace {

// Usage first, then what the command does, its arguments and the rest.
class HelpLayout : public CLI::Formatter {
 public:
  HelpLayout() {
    label("Usage", "usage");
    label("Positionals", "arguments");
    label("REQUIRED", "");
    column_width(22);
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::ostringstream out;
    out << make_usage(app, name) << make_description(app) << make_positionals(app) << make_groups(app, mode)
        << make_subcommands(app, mode) << '\n'
        << make_footer(app);
    return out.str();
  }

  // The options as their short forms, then the arguments: "hzl pack [-q] IN OUT".
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = get_label("Usage") + ": " + name;
    for (const CLI::Option* opt : app->get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
      if (opt == app->get_help_ptr() || opt == app->get_version_ptr()) continue;
      // The short name wins, so "-q,--quiet" shows as "[-q]". An option that is not positional and
      // has no short name has a long one, so front() finds an entry.
      out += " [" + (opt->get_snames().empty() ? "--" + opt->get_lnames().front() : "-" + opt->get_snames().front());
      if (!opt->get_type_name().empty()) out += " " + opt->get_type_name();
      out += "]";
    }
    for (const CLI::Option* opt : app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
      // An optional FILE that takes several values shows as "[FILE...]", a required single one as
      // "FILE".
      const std::string name = opt->get_name() + (opt->get_items_expected_max() > 1 ? "..." : "");
      out += " " + (opt->get_required() ? name : "[" + name + "]");
    }
    // The empty filter asks for all declared subcommands; a call without arguments would give only
    // the parsed ones.
    if (!app->get_subcommands({}).empty()) out += " COMMAND [ARGS...]";
    return out + "\n";
  }

  std::string make_description(const CLI::App* app) const override {
    const std::string d = app->get_description();
    return d.empty() ? std::string() : "\n" + d + "\n";
  }
};

// What each command says when its arguments are too few or too many.
std::map<const CLI::App*, std::string> g_expects;

}  // namespace

CLI::App* AddCommand(CLI::App& hzl, const std::string& name, const std::string& summary,
                     const std::string& expects, const std::string& text) {
  CLI::App* command = hzl.add_subcommand(name, summary);
  command->group("commands");
  // Defaults reach only options added afterwards, so this has to come before the command declares
  // its own.
  command->option_defaults()->group("options");
  command->footer(text);
  command->allow_extras();
  g_expects[command] = expects;
  return command;
}

void AddQuiet(CLI::App* command, bool& quiet, const std::string& description) {
  command->add_flag("-q,--quiet", quiet, description);
}

void PrintError(std::string_view command, std::string_view message) {
  // A string_view need not end in a null character, so its length is passed as the precision,
  // which printf takes as an int.
  PrintText(stderr, "hzl: %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data());
}

int UsageError(std::string_view command, std::string_view message) {
  PrintError(command, message);
  PrintText(stderr, "Run 'hzl %.*s --help' for its arguments.\n", static_cast<int>(command.size()),
               command.data());
  return 2;
}

int UnexpectedArgument(const CLI::App* command) {
  for (const std::string& a : command->remaining()) {
    // Options are looked for first, so "extra -z" is reported as the unknown option "-z". A lone
    // "-" counts as an ordinary argument.
    if (a.size() > 1 && a[0] == '-') return UsageError(command->get_name(), "unknown option '" + a + "'");
  }
  if (!command->remaining().empty()) return UsageError(command->get_name(), g_expects[command]);
  return 0;
}

int RunCommandLine(CLI::App& hzl, const std::vector<Command>& commands, int argc, char** argv) {
  hzl.formatter(std::make_shared<HelpLayout>());
  // A subcommand copies its parent's formatter when it is created, so those already declared need
  // the new one set on them.
  for (const Command& c : commands) c.App->formatter(hzl.get_formatter());
  hzl.set_help_flag("-h,--help", "show this help");
  hzl.get_help_ptr()->group("options");
  if (hzl.get_version_ptr() != nullptr) hzl.get_version_ptr()->group("options");
  for (const Command& c : commands) {
    c.App->set_help_flag("-h,--help", "show this help");
    c.App->get_help_ptr()->group("options");
  }
  hzl.require_subcommand(1);
  // Past this check argv[1] exists, which the comparison below and the unknown command message
  // rely on.
  if (argc < 2) {
    PutText(hzl.help().c_str(), stderr);
    return 2;
  }
  // Handled before the parse, which knows no subcommand of this name; further words are ignored.
  if (std::string_view(argv[1]) == "help") {
    PutText(hzl.help().c_str(), stdout);
    return 0;
  }
  // The help and version exceptions derive from ParseError, so their handlers have to come first.
  try {
    hzl.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CLI11 passes help() on to the chosen subcommand, so "hzl pack --help" prints the help of
    // pack.
    PutText(hzl.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    PrintText(stdout, "%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    const std::vector<CLI::App*> chosen = hzl.get_subcommands();
    if (!chosen.empty()) {
      // A missing argument: the command's own words for what it expects.
      const bool missing = dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
      return UsageError(chosen.front()->get_name(), missing ? g_expects[chosen.front()] : std::string(e.what()));
    }
    // A mistyped command can surface as a leftover argument or as a missing subcommand; both name
    // argv[1], so "hzl pakc" gives "unknown command 'pakc'".
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr || dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
      PrintText(stderr, "hzl: unknown %s '%s'\n\n", argv[1][0] == '-' ? "option" : "command", argv[1]);
    } else {
      PrintText(stderr, "hzl: %s\n\n", e.what());
    }
    PutText(hzl.help().c_str(), stderr);
    return 2;
  }
  for (const Command& c : commands) {
    if (!c.App->parsed()) continue;
    if (const int status = UnexpectedArgument(c.App)) return status;
    return c.Run();
  }
  // Reached only when the parsed subcommand is not in `commands`.
  return 2;
}
