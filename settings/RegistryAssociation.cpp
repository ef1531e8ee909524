#include "settings/RegistryAssociation.h"
#include "platform/Registry.h"

namespace vorkal {

TRegistryAssociation::TRegistryAssociation(std::string ExecutablePath, std::string Root)
    : ExecutablePath(std::move(ExecutablePath)), Root(std::move(Root))
{
}

bool TRegistryAssociation::IsAssociated() const
{
    std::string Class, Command;
    return ReadUserString(Root + "\\" + Extension, "", Class) && Class == ClassName &&
           ReadUserString(Root + "\\" + ClassName + "\\shell\\open\\command", "", Command) && Command == OpenCommand();
}

bool TRegistryAssociation::Associate(std::string& Error) const
{
    const std::string Class = Root + "\\" + ClassName;
    // The class first: ".vkl" never names a class that is not there yet.
    if (!WriteUserString(Class, "", "VORKAL file", Error) ||
        !WriteUserString(Class + "\\DefaultIcon", "", "\"" + ExecutablePath + "\",0", Error) ||
        !WriteUserString(Class + "\\shell\\open\\command", "", OpenCommand(), Error) ||
        !WriteUserString(Root + "\\" + Extension, "", ClassName, Error))
        return false;
    NotifyAssociationsChanged();
    return true;
}

bool TRegistryAssociation::Dissociate(std::string& Error) const
{
    const std::string ExtensionKey = Root + "\\" + Extension;
    std::string Class;
    if (ReadUserString(ExtensionKey, "", Class) && Class == ClassName) {
        // The key may hold what others put there (OpenWithProgids, a content type): only an
        // empty one goes.
        if (!DeleteUserValue(ExtensionKey, "", Error) || !DeleteUserKeyIfEmpty(ExtensionKey, Error))
            return false;
    }
    if (!DeleteUserTree(Root + "\\" + ClassName, Error))
        return false;
    NotifyAssociationsChanged();
    return true;
}

} // namespace vorkal
