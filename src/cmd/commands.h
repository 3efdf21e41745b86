// The commands of the program, one constructor each: it returns the command
// with its flags, help texts and run function, a closure over the one App of
// the run. rootCommand assembles them into the tree that parsing, help,
// completion and the reference documents read.
#pragma once

#include <string>
#include <string_view>

#include "cmd/app.h"

namespace tr::cmd {

// root.cpp: the tree and the version command.
CommandPtr rootCommand(App& app);
CommandPtr versionCommand(App& app);
// plugins.cpp: an executable tessarune-cli-NAME on the PATH runs as the
// command NAME of root, which the tree lacks.
void addPlugins(App& app, cli::Command& root);

// configure.cpp: contexts.
CommandPtr configureCommand(App& app);
CommandPtr configCommand(App& app);
CommandPtr configViewCommand(App& app);
CommandPtr configGetContextsCommand(App& app);
CommandPtr configUseContextCommand(App& app);
CommandPtr configCurrentContextCommand(App& app);
CommandPtr configSetCommand(App& app, const std::string& word, const std::string& field,
                            const std::string& shortText);
CommandPtr configDeleteContextCommand(App& app);

// identity.cpp: the account, the cluster, platform-wide totals.
CommandPtr whoamiCommand(App& app);
CommandPtr clusterCommand(App& app);
CommandPtr statsCommand(App& app);

// get.cpp, delete.cpp: records of any kind.
CommandPtr getCommand(App& app);
CommandPtr describeCommand(App& app);
CommandPtr deleteCommand(App& app);

// explain.cpp: what a manifest of a kind holds.
CommandPtr explainCommand(App& app);

// apply.cpp, diff.cpp: manifests.
CommandPtr applyCommand(App& app);
CommandPtr diffCommand(App& app);

// create.cpp: one record from flags.
CommandPtr createCommand(App& app);
CommandPtr createProjectCommand(App& app);
CommandPtr createTenantCommand(App& app);
CommandPtr createUserCommand(App& app);
CommandPtr createRepositoryCommand(App& app);
CommandPtr createApplicationCommand(App& app);
CommandPtr createSecretCommand(App& app);
CommandPtr createHostCommand(App& app);
CommandPtr createCertificateCommand(App& app);
CommandPtr createDNSZoneCommand(App& app);
CommandPtr createPodFlavorCommand(App& app);
CommandPtr createMemberCommand(App& app);

// delivery.cpp: builds, logs, releases.
CommandPtr buildCommand(App& app);
CommandPtr logsCommand(App& app);
CommandPtr releaseCommand(App& app);
// wait.cpp: records reaching a phase, or gone.
CommandPtr waitCommand(App& app);

// token.cpp, settings.cpp.
CommandPtr tokenCommand(App& app);
CommandPtr settingsCommand(App& app);
// checkRevocable lets a command revoke token, a record of the tokens kind,
// unless it is the one the run authenticates with: then, without force, a
// person at the terminal is asked and anything but yes stops the run, and
// elsewhere the run stops with the error that howAnyway ends ("pass --force
// to revoke it anyway").
void checkRevocable(App& app, const Record& token, bool force, std::string_view howAnyway);

// api.cpp: one raw request.
CommandPtr apiCommand(App& app);

// export.cpp: records back into manifests.
CommandPtr exportCommand(App& app);

// edit.cpp: one record changed in the user's editor.
CommandPtr editCommand(App& app);

}  // namespace tr::cmd
