// The classification banner's strips on a window: at their edges, outermost, and on a main
// window's central widget.
#include "app/UClassBanner.h"

#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

TEST(UClassBannerPanels, StripsShowAtTheirEdgesAndStayOutermost)
{
    QWidget Form;
    auto *Layout = new QVBoxLayout(&Form);
    auto *Body = new QWidget(&Form);
    Layout->addWidget(Body);
    QLabel *Top = nullptr, *Bottom = nullptr;

    TBannerSettings S;
    S.Enabled = true;
    S.Text = "SECRET";
    S.Back = clRed;
    S.Fore = clWhite;
    ApplyBanner(&Form, Top, Bottom, S);
    ASSERT_NE(Top, nullptr);
    EXPECT_EQ(Bottom, nullptr);  // created only when first needed
    EXPECT_TRUE(Top->isVisibleTo(&Form));
    EXPECT_EQ(Top->text(), "SECRET");
    EXPECT_EQ(Top->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(Layout->indexOf(Top), 0);

    // A row added at the top afterwards: the strip is put back outside it.
    auto *Toolbar = new QWidget(&Form);
    Layout->insertWidget(0, Toolbar);
    S.Position = 2;
    ApplyBanner(&Form, Top, Bottom, S);
    ASSERT_NE(Bottom, nullptr);
    EXPECT_EQ(Layout->indexOf(Top), 0);
    EXPECT_EQ(Layout->indexOf(Bottom), Layout->count() - 1);
    EXPECT_TRUE(Bottom->isVisibleTo(&Form));

    S.Position = 1;
    ApplyBanner(&Form, Top, Bottom, S);
    EXPECT_FALSE(Top->isVisibleTo(&Form));
    EXPECT_TRUE(Bottom->isVisibleTo(&Form));

    // A blank text shows nothing, and neither does a banner that is off.
    S.Text = "   ";
    ApplyBanner(&Form, Top, Bottom, S);
    EXPECT_FALSE(Top->isVisibleTo(&Form));
    EXPECT_FALSE(Bottom->isVisibleTo(&Form));
    S.Text = "SECRET";
    S.Enabled = false;
    ApplyBanner(&Form, Top, Bottom, S);
    EXPECT_FALSE(Bottom->isVisibleTo(&Form));
}

TEST(UClassBannerPanels, MainWindowStripsGoOnItsCentralWidget)
{
    QMainWindow Main;
    auto *Central = new QWidget(&Main);
    auto *Layout = new QVBoxLayout(Central);
    Layout->addWidget(new QWidget(Central));
    Main.setCentralWidget(Central);
    QLabel *Top = nullptr, *Bottom = nullptr;
    TBannerSettings S;
    S.Enabled = true;
    S.Position = 0;
    ApplyBanner(&Main, Top, Bottom, S);
    ASSERT_NE(Top, nullptr);
    EXPECT_EQ(Top->parentWidget(), Central);
    EXPECT_EQ(Layout->indexOf(Top), 0);
    EXPECT_EQ(Top->text(), "UNCLASSIFIED");
}


}  // namespace
