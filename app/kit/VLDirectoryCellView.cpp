#include "kit/VLDirectoryCellView.h"

#include "kit/KitImages.h"
#include "kit/VLButton.h"
#include "kit/Palette.h"
#include "kit/Fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace vellora {

VLDirectoryCellView::VLDirectoryCellView(QWidget* parent)
    : QWidget(parent)
    , m_disclosureButton(new VLButton(this))
    , m_folderImage(new QLabel(this))
    , m_title(new QLabel(this))
    , m_createSubDirButton(new VLButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 8, 0);
    layout->setSpacing(6);

    m_disclosureButton->setVl_type(VLButtonTypeText);
    m_disclosureButton->setImagePosition(VLImageOnly);
    // The screens set state 1 while the folder is collapsed, 0 while it is
    // expanded; a button that does not highlight shows its alternate picture
    // when off. So collapsed points right, expanded points down.
    m_disclosureButton->setImage(kitImageNamed(QStringLiteral("TriangleRight")));
    m_disclosureButton->setAlternateImage(kitImageNamed(QStringLiteral("TriangleDown")));
    m_disclosureButton->setCheckable(true);
    m_disclosureButton->setShouldHighlightOnMouseOver(false);
    m_disclosureButton->setFixedSize(24, 24);
    QSizePolicy keepPlace = m_disclosureButton->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true); // rows keep their names aligned
    m_disclosureButton->setSizePolicy(keepPlace);

    m_folderImage->setPixmap(QPixmap::fromImage(kitImageNamed(QStringLiteral("Folder"))));
    m_folderImage->setFixedSize(20, 16);

    m_title->setTextFormat(Qt::PlainText); // folder names come from the portal
    m_title->setFont(font::vl_regularFontWithSize(14));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, color::vl_popoverItemTextColor());
    m_title->setPalette(palette);

    m_createSubDirButton->setVl_type(VLButtonTypeText);
    m_createSubDirButton->setText(QStringLiteral("+"));
    m_createSubDirButton->setFixedSize(24, 24);

    layout->addWidget(m_disclosureButton);
    layout->addWidget(m_folderImage);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_createSubDirButton);
}

void VLDirectoryCellView::setShouldHideDisclosureButton(bool hide)
{
    m_shouldHideDisclosureButton = hide;
    m_disclosureButton->setVisible(!hide);
}

} // namespace vellora
