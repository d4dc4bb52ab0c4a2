/*
 * Keeps a process-wide table from nib names to factories and builds views from it. A lookup copies
 * the name and factory into a UINib, so later replacing or unregistering the name does not affect
 * nibs already handed out. The table view part turns such a nib into a cell factory for a reuse
 * identifier.
 */
#include "uikit/UINib.h"

#include <map>
#include <mutex>

#include "foundation/NSException.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"

namespace {
struct NibRegistry {
    std::mutex lock;
    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, UINib::Factory, std::less<>> factories;
};
// Never freed: worker threads may register while the process exits.
NibRegistry& nibRegistry() {
    static auto* r = new NibRegistry;
    return *r;
}
}  // namespace

void UINib::registerNib(std::string name, Factory factory) {
    auto& r = nibRegistry();
    std::lock_guard guard(r.lock);
    r.factories[std::move(name)] = std::move(factory);
}

void UINib::unregisterNib(std::string_view name) {
    auto& r = nibRegistry();
    std::lock_guard guard(r.lock);
    if (auto it = r.factories.find(name); it != r.factories.end()) r.factories.erase(it);
}

bool UINib::hasNib(std::string_view name) {
    auto& r = nibRegistry();
    std::lock_guard guard(r.lock);
    return r.factories.find(name) != r.factories.end();
}

std::shared_ptr<UINib> UINib::nibWithNibName(std::string_view name, const std::shared_ptr<NSBundle>&) {
    auto& r = nibRegistry();
    std::lock_guard guard(r.lock);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) {
        throw NSException(NSInvalidArgumentException, "Could not load NIB in bundle with name '" + std::string(name) + "'");
    }
    return std::make_shared<UINib>(it->first, it->second);
}

std::vector<std::shared_ptr<UIView>> UINib::instantiate() const {
    // Runs without the registry lock, so a factory may itself look up other nibs; the mutex is not
    // recursive. An empty factory gives an empty list instead of std::bad_function_call.
    return factory_ ? factory_() : std::vector<std::shared_ptr<UIView>>{};
}

void UITableView::registerNib(const std::shared_ptr<UINib>& nib, const std::string& identifier) {
    if (!nib) return;
    // The closure shares ownership of the nib. Each call runs the whole nib factory and returns
    // the first cell among its objects, skipping other views.
    registerCellFactory(identifier, [nib, identifier](const std::string&) -> std::shared_ptr<UITableViewCell> {
        for (auto& object : nib->instantiate()) {
            if (auto cell = std::dynamic_pointer_cast<UITableViewCell>(object)) {
                cell->setReuseIdentifier(identifier);
                return cell;
            }
        }
        throw NSException(NSInternalInconsistencyException,
                          "The NIB '" + nib->name() + "' holds no table view cell for '" + identifier + "'");
    });
}
