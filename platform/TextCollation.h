#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace vestari {

// Orders texts for people as a locale does: letters without regard to case (accents count only between texts
// that are otherwise equal), runs of digits by their numeric value ("Game 2" before "Game 10"). Texts are UTF-8.
// Const use is safe from any thread.
class TextCollation {
public:
    // The user's collation, from LC_ALL, LC_COLLATE or LANG (the first that is set); the root order for "C",
    // "POSIX" or none.
    static const TextCollation& user();
    // A locale name as the environment gives it ("de_DE.UTF-8", "sv_SE", "zh_CN@pinyin"); "" for the root order.
    explicit TextCollation(std::string_view localeName);
    ~TextCollation();
    TextCollation(const TextCollation&) = delete;
    TextCollation& operator=(const TextCollation&) = delete;

    // <0, 0 or >0.
    int compare(std::string_view a, std::string_view b) const;
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }
    // A key whose plain byte order is this order: sorting many texts compares bytes instead of collating
    // in every comparison. Equal keys exactly when compare gives 0.
    std::string sortKey(std::string_view text) const;

    // The locale name user() reads from the environment, reduced to its language and region ("de_DE").
    static std::string userLocaleName();

private:
    struct Collator;
    std::unique_ptr<Collator> collator_;
};

} // namespace vestari
