// The activity terminal widget paints its screen model: cells into the back
// buffer in the right colours, scrolling by moving the image, and scroll
// bars that appear when the widget is smaller than the buffer.

#include <QScrollBar>
#include <QtTest>

#include "ui/terminal_widget.h"

namespace {

// Pixels of one cell of the back buffer that differ from the colour.
int PixelsNotOf(const TerminalWidget& terminal, int column, int row, const QColor& color) {
    const QSize cell = terminal.CellSize();
    const QImage screen = terminal.ScreenImage();
    int count = 0;
    for (int y = row * cell.height(); y < (row + 1) * cell.height(); ++y) {
        for (int x = column * cell.width(); x < (column + 1) * cell.width(); ++x) {
            if (screen.pixelColor(x, y) != color) ++count;
        }
    }
    return count;
}

}  // namespace

class TerminalWidgetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bufferIsRowsByColumnsCells() {
        TerminalWidget terminal;
        terminal.setFont(ActivityTerminalFont());
        terminal.Screen().SetRows(255);
        terminal.Screen().SetColumns(132);
        const QSize cell = terminal.CellSize();
        QVERIFY(cell.width() >= 3);
        QVERIFY(cell.height() >= 3);
        QCOMPARE(terminal.BackBuffer().size(), QSize(132 * cell.width(), 255 * cell.height()));
        QCOMPARE(ActivityTerminalFont().pixelSize(), 12);
        QVERIFY(QFontInfo(ActivityTerminalFont()).fixedPitch());
    }

    void cellsAreDrawnInTheirColours() {
        TerminalWidget terminal;
        terminal.SetColor(Qt::white);
        terminal.SetLowVideoFontColor(Qt::black);
        terminal.SetHighVideoFontColor(Qt::red);
        terminal.WriteText("A");
        QVERIFY(PixelsNotOf(terminal, 0, 0, Qt::white) > 0);
        QCOMPARE(PixelsNotOf(terminal, 1, 0, Qt::white), 0);

        // High video draws in its colour; inverted swaps text and background.
        terminal.Screen().PutCell(1, 0, MakeTerminalCell('H', tca_HighVideo));
        const QSize cell = terminal.CellSize();
        bool red = false;
        const QImage screen = terminal.ScreenImage();
        for (int y = 0; y < cell.height(); ++y) {
            for (int x = cell.width(); x < 2 * cell.width(); ++x) {
                // Anti-aliased strokes blend with the white background: red stays strongest.
                const QColor c = screen.pixelColor(x, y);
                red |= c.red() > 200 && c.green() < 150 && c.blue() < 150;
            }
        }
        QVERIFY(red);
        terminal.Screen().PutCell(2, 0, MakeTerminalCell(' ', tca_Inverted));
        QCOMPARE(PixelsNotOf(terminal, 2, 0, Qt::black), 0);

        // A new background colour rebuilds the screen, which clears it.
        terminal.SetColor(Qt::yellow);
        QCOMPARE(terminal.Screen().ScreenText(), std::string());
        QCOMPARE(PixelsNotOf(terminal, 0, 0, Qt::yellow), 0);
    }

    void scrollingMovesTheImageUpOneRow() {
        TerminalWidget terminal;
        terminal.SetColor(Qt::white);
        terminal.SetLowVideoFontColor(Qt::black);
        terminal.SetDisplayCursor(false);
        terminal.Screen().SetRows(3);
        terminal.Screen().SetColumns(4);
        terminal.SetAutoSize(false);
        terminal.resize(terminal.BackBuffer().size());
        terminal.WriteText("\r\nX\r\n\r\n");  // X written on row 1, then one scroll
        QCOMPARE(terminal.Screen().RowText(0), std::string("X"));
        QVERIFY(PixelsNotOf(terminal, 0, 0, Qt::white) > 0);
        QCOMPARE(PixelsNotOf(terminal, 0, 1, Qt::white), 0);
        QCOMPARE(PixelsNotOf(terminal, 0, 2, Qt::white), 0);

        // Many scrolls later the rows still come out in screen order, on screen too.
        for (int i = 0; i < 7; ++i) terminal.WriteText(std::string(1, static_cast<char>('a' + i)) + "\r\n");
        QCOMPARE(terminal.Screen().ScreenText(), std::string("f\ng\n"));
        const QImage shot = terminal.grab().toImage();
        const QImage screen = terminal.ScreenImage();
        QCOMPARE(shot.size(), screen.size());
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (shot.pixelColor(x, y) != screen.pixelColor(x, y)) QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
        QVERIFY(PixelsNotOf(terminal, 0, 0, Qt::white) > 0);
        QVERIFY(PixelsNotOf(terminal, 0, 1, Qt::white) > 0);
        QCOMPARE(PixelsNotOf(terminal, 0, 2, Qt::white), 0);
    }

    void newFontRebuildsTheScreen() {
        TerminalWidget terminal;
        terminal.WriteText("gone");
        QFont big = ActivityTerminalFont();
        big.setPixelSize(24);
        terminal.setFont(big);
        QCOMPARE(terminal.Screen().ScreenText(), std::string());
        QVERIFY(terminal.CellSize().height() > 24);
    }

    void scrollBarsAppearWhenSmallerAndFollowTheCursor() {
        QWidget window;
        auto* terminal = new TerminalWidget(&window);
        terminal->SetAutoSize(false);
        terminal->Screen().SetRows(255);
        terminal->Screen().SetColumns(132);
        terminal->setGeometry(0, 0, 300, 200);
        window.resize(300, 200);
        window.show();
        QVERIFY(terminal->VerticalBar()->isVisible());
        QVERIFY(terminal->HorizontalBar()->isVisible());
        QCOMPARE(terminal->VerticalBar()->value(), 0);

        for (int i = 0; i < 100; ++i) terminal->WriteText("line " + std::to_string(i) + "\r\n");
        // The cursor's row (100) is in view: the bar moved down so that its bottom shows.
        const int cellHeight = terminal->CellSize().height();
        const int value = terminal->VerticalBar()->value();
        QVERIFY(value > 0);
        QVERIFY(value <= 100 * cellHeight);
        QVERIFY(value + 200 >= 101 * cellHeight - terminal->HorizontalBar()->height());
        QCOMPARE(terminal->HorizontalBar()->value(), 0);

        // A reset puts the cursor at the top again, and the view follows it there.
        terminal->ResetScreen();
        terminal->WriteText("x");
        QCOMPARE(terminal->VerticalBar()->value(), 0);

        // Big enough: both bars go.
        terminal->setGeometry(0, 0, terminal->BackBuffer().width() + 10, terminal->BackBuffer().height() + 10);
        QVERIFY(!terminal->VerticalBar()->isVisible());
        QVERIFY(!terminal->HorizontalBar()->isVisible());
    }

    void paintsTheVisiblePartOfTheBuffer() {
        TerminalWidget terminal;
        terminal.SetAutoSize(false);
        terminal.SetColor(Qt::white);
        terminal.SetLowVideoFontColor(Qt::black);
        terminal.SetDisplayCursor(false);
        terminal.Screen().SetRows(4);
        terminal.Screen().SetColumns(10);
        terminal.resize(terminal.BackBuffer().width(), terminal.BackBuffer().height() + 40);
        terminal.WriteText("#########");
        const QImage shot = terminal.grab().toImage();
        // A short screen sits at the bottom of the widget: the top strip is background only.
        int dark = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < shot.width(); ++x) dark += shot.pixelColor(x, y) != Qt::white;
        }
        QCOMPARE(dark, 0);
        for (int y = 40; y < 40 + terminal.CellSize().height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) dark += shot.pixelColor(x, y) != Qt::white;
        }
        QVERIFY(dark > 0);
    }
};

QTEST_MAIN(TerminalWidgetTest)
#include "terminal_widget_qtest.moc"
