// Per-user keys and values of the PC shell, kept with QSettings in INI files
// under one root folder (normally the user's configuration folder):
//   key "Software\<Org>\<Program>"          file <root>/<Org>/<Program>.conf
//   key "Software\<Org>\<Program>\<A>\<B>"  group "A/B" of that file
// so the product's keys, its "Install", "Preferences", "recent" and
// "Extensions" subkeys, and the shared list of the maker's programs
// ("Software\Tarnwick Apps\<name>", one file per registered program) keep the
// names and groups of the registry layout. The subkeys of "Software\<Org>" are
// the files of its folder, in name order.
#pragma once

#include <QVariant>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSettings;

namespace lt {

class Registry {
public:
    explicit Registry(std::filesystem::path root);
    // The user's configuration folder ($XDG_CONFIG_HOME or ~/.config).
    static std::filesystem::path default_root();

    const std::filesystem::path& root() const { return root_; }

    // Where a key lives; nothing for a key of fewer than three parts below
    // "Software" or with a part that is not a plain name.
    struct Location {
        std::filesystem::path file;
        QString group;
    };
    std::optional<Location> locate(std::string_view key) const;

    // A program key exists when its file does; a deeper key when it holds a value.
    bool exists(std::string_view key) const;
    // Creates the key's file (and folder) when missing; false when it cannot.
    bool create(std::string_view key);

    // Values: nothing when the key or the value is missing.
    std::optional<QVariant> read(std::string_view key, const QString& name) const;
    bool write(std::string_view key, const QString& name, const QVariant& value);
    bool remove(std::string_view key, const QString& name);

    // Names of the subkeys of "Software\<Org>" (its program files), or of a
    // deeper key (its groups).
    std::vector<std::string> subkeys(std::string_view key) const;

private:
    std::unique_ptr<QSettings> open(const Location& at) const;
    std::filesystem::path root_;
};

// The text after the last backslash of a key ("Software\A\B C" gives "B C").
std::string key_leaf(std::string_view key);

}  // namespace lt
