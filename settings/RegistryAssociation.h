#pragma once
#include <string>

namespace vorkal {

// The association of containers with the program for the current user, in the registry under
// HKEY_CURRENT_USER\Root (Software\Classes, which the shell merges into HKEY_CLASSES_ROOT;
// nothing there needs an administrator): ".vkl" names the class "VORKAL", whose DefaultIcon is
// the program's icon and whose shell\open\command runs the program on the file.
// "Associated" means ".vkl" names "VORKAL" and that command runs this very program.
// Dissociate removes the class and the ".vkl" default only while it names "VORKAL": a default
// another program has set since is left alone.
class TRegistryAssociation {
public:
    static constexpr const char* Extension = ".vkl";
    static constexpr const char* ClassName = "VORKAL";

    explicit TRegistryAssociation(std::string ExecutablePath, std::string Root = "Software\\Classes");

    bool IsAssociated() const;
    // False with a message naming the key that could not be written.
    bool Associate(std::string& Error) const;
    bool Dissociate(std::string& Error) const;

    // The command line the shell runs: the program and the file, each quoted.
    std::string OpenCommand() const { return "\"" + ExecutablePath + "\" \"%1\""; }

private:
    std::string ExecutablePath, Root;
};

} // namespace vorkal
