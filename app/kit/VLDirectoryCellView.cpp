#include "kit/VLDirectoryCellView.h"

#include "kit/Fonts.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace vellora {

VLDirectoryCellView::VLDirectoryCellView(QWidget* parent)
    : QWidget(parent),
      disclosureButton_(new VLButton(this)),
      folderImage_(new QLabel(this)),
      title_(new QLabel(this)),
      createSubDirButton_(new VLButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 8, 0);
    layout->setSpacing(6);

    disclosureButton_->setVl_type(VLButtonTypeText);
    disclosureButton_->setImagePosition(VLImageOnly);
    // The screens set state 1 while the folder is collapsed, 0 while it is
    // expanded; a button that does not highlight shows its alternate picture
    // when off. So collapsed points right, expanded points down.
    disclosureButton_->setImage(kitImageNamed(QStringLiteral("TriangleRight")));
    disclosureButton_->setAlternateImage(kitImageNamed(QStringLiteral("TriangleDown")));
    disclosureButton_->setCheckable(true);
    disclosureButton_->setShouldHighlightOnMouseOver(false);
    disclosureButton_->setFixedSize(24, 24);
    QSizePolicy keepPlace = disclosureButton_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);  // rows keep their names aligned
    disclosureButton_->setSizePolicy(keepPlace);

    folderImage_->setPixmap(QPixmap::fromImage(kitImageNamed(QStringLiteral("Folder"))));
    folderImage_->setFixedSize(20, 16);

    title_->setTextFormat(Qt::PlainText);  // folder names come from the portal
    title_->setFont(font::vl_regularFontWithSize(14));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, color::vl_popoverItemTextColor());
    title_->setPalette(palette);

    createSubDirButton_->setVl_type(VLButtonTypeText);
    createSubDirButton_->setText(QStringLiteral("+"));
    createSubDirButton_->setFixedSize(24, 24);

    layout->addWidget(disclosureButton_);
    layout->addWidget(folderImage_);
    layout->addWidget(title_, 1);
    layout->addWidget(createSubDirButton_);
}

void VLDirectoryCellView::setShouldHideDisclosureButton(bool hide) {
    shouldHideDisclosureButton_ = hide;
    disclosureButton_->setVisible(!hide);
}

}  // namespace vellora
