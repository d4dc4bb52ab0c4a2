#pragma once
// DataSection: one section of a described table: its header and footer (a plain title, a styled text shown
// as a label view, or a view built by a closure) and its rows in display order. Like DataRow it only stores
// what the screen puts in it; DataReceiver reads it at each table question.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/NSAttributedString.h"
#include "ui/Data Tables/DataRow.h"
#include "uikit/UITableView.h"

class DataSection : public NSObject {
public:
    // Builds a header or footer view for the section at that position of the receiver's list.
    using ViewHandler = std::function<std::shared_ptr<UIView>(UITableView& tableView, NSInteger section)>;

    DataSection() = default;

    // A free label for the screen; never read here.
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // The header: a styled text wins over the closure, which wins over the plain title (the platform draws
    // the title only when no view is given).
    const std::optional<std::string>& headerText() const { return headerText_; }
    void setHeaderText(std::optional<std::string> text) { headerText_ = std::move(text); }
    const std::shared_ptr<NSAttributedString>& attributedHeaderText() const { return attributedHeaderText_; }
    void setAttributedHeaderText(std::shared_ptr<NSAttributedString> text) { attributedHeaderText_ = std::move(text); }
    const ViewHandler& headerViewHandler() const { return headerViewHandler_; }
    void setHeaderViewHandler(ViewHandler handler) { headerViewHandler_ = std::move(handler); }

    // The footer, by the same rules.
    const std::optional<std::string>& footerText() const { return footerText_; }
    void setFooterText(std::optional<std::string> text) { footerText_ = std::move(text); }
    const std::shared_ptr<NSAttributedString>& attributedFooterText() const { return attributedFooterText_; }
    void setAttributedFooterText(std::shared_ptr<NSAttributedString> text) { attributedFooterText_ = std::move(text); }
    const ViewHandler& footerViewHandler() const { return footerViewHandler_; }
    void setFooterViewHandler(ViewHandler handler) { footerViewHandler_ = std::move(handler); }

    const std::vector<std::shared_ptr<DataRow>>& rows() const { return rows_; }
    std::vector<std::shared_ptr<DataRow>>& rows() { return rows_; }
    void setRows(std::vector<std::shared_ptr<DataRow>> rows) { rows_ = std::move(rows); }

private:
    std::string identifier_;
    std::optional<std::string> headerText_;
    std::shared_ptr<NSAttributedString> attributedHeaderText_;
    ViewHandler headerViewHandler_;
    std::optional<std::string> footerText_;
    std::shared_ptr<NSAttributedString> attributedFooterText_;
    ViewHandler footerViewHandler_;
    std::vector<std::shared_ptr<DataRow>> rows_;
};
