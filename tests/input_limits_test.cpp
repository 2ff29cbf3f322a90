// Inputs at the edges: plot axes over degenerate data, statistics with
// non-finite residuals, the distance limit met while filing, and the
// bounds and NUL bytes of the text reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/freeformat.h"
#include "geometry/distance.h"
#include "report/plot.h"
#include "report/engine_exports.h"
#include "report/parameter_file.h"
#include "report/results_file.h"
#include "test_state.h"

namespace tarnel {
namespace {

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos;
       at = s.find(what, at + 1))
    ++n;
  return n;
}

// Every axis draws one grid line per tick: a finished plot has between two
// and 21 ticks on each of its four axes (the two panels of an energy run).
TEST(PlotAxes, EveryDataSetGivesAFinishedPlotWithFewTicks) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::vector<double> reference, model;
  } cases[] = {
      {"one point", {-20.41792}, {-20.0}},
      {"equal values", {5.0, 5.0, 5.0}, {5.0, 5.0, 5.0}},
      {"all zero", {0.0, 0.0}, {0.0, 0.0}},
      {"last bits apart",
       {-20.41792, -20.417920000000002},
       {-20.41792, -20.417920000000002}},
      {"one ulp apart at 1e300",
       {1e300, std::nextafter(1e300, inf)},
       {1e300, 1e300}},
      {"non-finite values", {NAN, inf, -inf}, {NAN, NAN, inf}},
      {"the whole range", {-1.7e308, 1.7e308}, {0.0, 1.0}},
      {"no points", {}, {}},
  };
  for (const auto& c : cases) {
    PlotData d;
    d.title = c.what;
    d.reference = c.reference;
    d.model = c.model;
    const std::string svg = plot_svg(d);
    const std::size_t grid = count(svg, "stroke=\"#eee\"");
    EXPECT_GE(grid, 4u * 2) << c.what;
    EXPECT_LE(grid, 4u * 21) << c.what;
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n") << c.what;
    // Every coordinate is a number (the legend may say RMSE = nan).
    EXPECT_EQ(count(svg, "\"nan") + count(svg, "\"-nan") + count(svg, "\"inf") +
                  count(svg, "\"-inf"),
              0u)
        << c.what;
  }
}

// A curve's panel takes its axis from the reference (and the model up to
// one reference span beyond it): a model line beyond is cut at the axis,
// with a triangle where it crosses the edge and a note in the title.
TEST(CurvePanels, AModelBeyondTheAxisIsCutAndMarkedWhereItCrosses) {
  const std::vector<double> reference = {-1, -2, -1.5, -1};  // span 1
  const struct {
    const char* what;
    std::vector<double> model;
    std::size_t pieces, up, down;  // model lines, triangles up and down
  } cases[] = {
      {"inside", {-0.9, -1.9, -1.4, -0.9}, 1, 0, 0},
      {"a wall far above at the first point", {100, -2, -1.4, -1}, 1, 1, 0},
      {"a dip far below in the middle", {-1, -50, -1.5, -1}, 2, 0, 2},
  };
  for (const auto& c : cases) {
    PlotData d;
    d.reference = reference;
    d.model = c.model;
    d.separation = {3, 4, 5, 6};
    d.names = {"a", "b", "c", "d"};
    d.curves = {{1, "x", 0, 3, 1.0, false}};
    const std::string svg = curve_panels_svg(d);
    EXPECT_EQ(count(svg, "<polyline class=\"model\""), c.pieces) << c.what;
    const std::size_t marks = count(svg, "class=\"clipped\"");
    EXPECT_EQ(marks, c.up + c.down) << c.what;
    EXPECT_EQ(count(svg, "model clipped"), marks > 0 ? 1u : 0u) << c.what;
    // Each triangle "x0,edge x1,edge x,tip": up points above its
    // edge (smaller y on the page), down below.
    std::size_t up = 0, down = 0;
    for (std::size_t at = svg.find("class=\"clipped\""); at != std::string::npos;
         at = svg.find("class=\"clipped\"", at + 1)) {
      double x0, edge, x1, edge1, x, tip;
      const std::size_t m = svg.find(" points=\"", at);
      ASSERT_EQ(std::sscanf(svg.c_str() + m, " points=\"%lf,%lf %lf,%lf %lf,%lf",
                            &x0, &edge, &x1, &edge1, &x, &tip),
                6);
      (tip < edge ? up : down) += 1;
    }
    EXPECT_EQ(up, c.up) << c.what;
    EXPECT_EQ(down, c.down) << c.what;
  }
}

// Residual = model - (reference - Coulomb); test_state has e = 0.
TEST(ResultsStatistics, NonFiniteResidualsAreCountedApart) {
  Record rec;
  rec.g = test_state(false, {{0.5, 3.0, 12.0}}, 0, 4);
  rec.control_read = rec.parameters_read = rec.points_read = true;
  rec.finished = true;
  rec.d0 = rec.g.d;
  rec.r0 = rec.g.r;
  rec.a0 = rec.g.a;
  rec.labels.atompair = Array2<std::string>(1, 1);
  rec.labels.atompair(1, 1) = "CH";
  rec.e_read = {0, 0, 0, 0};
  rec.model = {1.5, NAN, -3.0, INFINITY};
  const nlohmann::json j = nlohmann::json::parse(results_json(rec, 3, ""));
  const auto& st = j["statistics"];
  EXPECT_EQ(st["max_abs_residual"], 3.0);
  EXPECT_EQ(st["max_abs_residual_data_point"], 3);
  EXPECT_EQ(st["non_finite_residuals"], 2);

  rec.model = {NAN, NAN, NAN, NAN};
  const nlohmann::json none = nlohmann::json::parse(results_json(rec, 3, ""));
  EXPECT_TRUE(none["statistics"]["max_abs_residual"].is_null());
  EXPECT_EQ(none["statistics"]["max_abs_residual_data_point"], 0);
  EXPECT_EQ(none["statistics"]["non_finite_residuals"], 4);
}

// The results file gives a set's figures twice, for the whole run and per
// set: the same rule for both, and a residual that is not finite leaves no
// RMSE or MAE rather than one over the other points.
TEST(ResultsStatistics, TheRunAndItsSetShareOneRule) {
  Record rec;
  rec.g = test_state(false, {{0.5, 3.0, 12.0}}, 0, 4);
  rec.control_read = rec.parameters_read = rec.points_read = true;
  rec.finished = true;
  rec.d0 = rec.g.d;
  rec.r0 = rec.g.r;
  rec.a0 = rec.g.a;
  rec.labels.atompair = Array2<std::string>(1, 1);
  rec.labels.atompair(1, 1) = "CH";
  rec.e_read = {0, 0, 0, 0};
  const nlohmann::json null;
  struct Case {
    std::vector<double> model;
    nlohmann::json rmse, mae, max_abs;
    int non_finite;
  };
  // sqrt((1 + 4 + 4 + 0) / 4) = 1.5, (1 + 2 + 2 + 0) / 4 = 1.25.
  const Case cases[] = {{{1, -2, 2, 0}, 1.5, 1.25, 2.0, 0},
                        {{1.5, NAN, -3.0, INFINITY}, null, null, 3.0, 2}};
  for (const Case& c : cases) {
    rec.model = c.model;
    const nlohmann::json j = nlohmann::json::parse(results_json(rec, 0, ""));
    const auto& st = j["statistics"];
    const auto& set = j["errors"]["sets"][0];
    for (const auto* figures : {&st, &set}) {
      EXPECT_EQ((*figures)["rmse"], c.rmse) << c.model[1];
      EXPECT_EQ((*figures)["mae"], c.mae) << c.model[1];
      EXPECT_EQ((*figures)["max_abs_residual"], c.max_abs) << c.model[1];
      EXPECT_EQ((*figures)["non_finite_residuals"], c.non_finite)
          << c.model[1];
    }
  }
}

// 2000 x 2000 atoms give 4,000,000 C-C distances; the message counts them
// all although at most numcord were kept.
TEST(FilePairs, TheLimitCountsEveryDistance) {
  Atoms atoms;
  atoms.n1 = 2000;
  for (int n = 0; n < 4000; ++n) {
    atoms.name.push_back(fixed_width("C", 6));
    atoms.x.push_back(n);
    atoms.y.push_back(n < 2000 ? 0.0 : 1.0);
    atoms.z.push_back(0);
    atoms.q.push_back(0);
    atoms.line.push_back(n + 3);
  }
  Array2<std::string> labels(1, 1);
  labels(1, 1) = fixed_width("CC", 12);
  const PairIndex index(labels, 1, false);
  try {
    file_pairs(atoms, index, false, 5, 1, "molfile.txt:1");
    FAIL() << "no stop";
  } catch (const Error& err) {
    EXPECT_EQ(std::string(err.what()),
              "molfile.txt:1: data point 1 has 4000000 distances for the "
              "pair label 'CC', more than the max number of coordinates (5)");
  }
  // Negative limits file nothing and refuse the first distance.
  EXPECT_THROW(file_pairs(atoms, index, false, -1, 1, "here"), Error);
}

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& err) {
    return err.what();
  }
  return "(no error)";
}

class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/tarnel-limits-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(TextFileBounds, AnOverLongLineOrFileStopsNamingFileAndLine) {
  // Devices stop at once: /dev/zero at its first byte, a NUL.
  EXPECT_EQ(message_of([] { TextFile::open("/dev/zero"); }),
            "/dev/zero:1: a NUL byte; not a text input file");
  EXPECT_NE(
      message_of([] { TextFile::open("/dev/urandom"); }).find("/dev/urandom:"),
      std::string::npos);
  // One endless line of text stops at the default bound, 1 MiB.
  const TempFile endless(std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(message_of([&] { TextFile::open(endless.path()); }),
            endless.path() +
                ":1: a line longer than 1048576 bytes; not a "
                "text input file");
  const TempFile nul("1\n2\nC" + std::string(1, '\0') + "X 1 2 3\n");
  EXPECT_EQ(message_of([&] { TextFile::open(nul.path()); }),
            nul.path() + ":3: a NUL byte; not a text input file");
  const TempFile third("1\n2\n" + std::string(11, 'x') + "\n");
  EXPECT_EQ(message_of([&] { TextFile::open(third.path(), 10, 1000); }),
            third.path() +
                ":3: a line longer than 10 bytes; not a text "
                "input file");
  // Exactly at the bound is still read.
  const TempFile at("1\n" + std::string(10, 'x'));
  EXPECT_EQ(message_of([&] { TextFile::open(at.path(), 10, 1000); }),
            "(no error)");
  const TempFile big(std::string(2000, '\n'));
  EXPECT_NE(message_of([&] {
              TextFile::open(big.path(), 10, 1000);
            }).find(big.path() + ":"),
            std::string::npos);
  EXPECT_NE(message_of([&] {
              TextFile::open(big.path(), 10, 1000);
            }).find("larger than 1000 bytes"),
            std::string::npos);
}

// Files read in blocks of 64 KiB: one that ends before, at or after a
// block's end, or a NUL byte in its second block, reads as written.
TEST(TextFileBounds, FilesAroundTheBlockSizeReadWhole) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  for (std::size_t size : {std::size_t{3}, kBlock - 1, kBlock, kBlock + 1,
                           2 * kBlock, 2 * kBlock + 5}) {
    // A line of padding, then "7\n" as the file's last bytes.
    const TempFile file(std::string(size - 3, 'a') + "\n7\n");
    TextFile in = TextFile::open(file.path());
    in.skip("the padding");
    in.begin();
    EXPECT_EQ(in.next_int("the last value"), 7) << size << " bytes";
    in.end();
    EXPECT_EQ(message_of([&] { in.skip("past the end"); }).find("(no error)"),
              std::string::npos)
        << size << " bytes";
  }
  const TempFile late(std::string(kBlock + 10, '\n') + std::string(1, '\0'));
  EXPECT_EQ(message_of([&] { TextFile::open(late.path()); }),
            late.path() + ":" + std::to_string(kBlock + 11) +
                ": a NUL byte; not a text input file");
}

TEST(TextFileNul, ANulByteInAnyValueStopsNamingFileAndLine) {
  const std::string nul("\0", 1);
  const struct {
    std::string text;
    std::function<void(TextFile&)> read;
  } cases[] = {
      {"\n  C" + nul + "X  1.0\n",
       [](TextFile& f) {
         f.skip("");
         f.begin();
         f.next_text("the name", 6);
       }},
      {"\na" + nul + ".xyz\n",
       [](TextFile& f) {
         f.skip("");
         f.begin();
         f.next_name("a geometry file name");
       }},
      {"\n'C" + nul + "'\n",
       [](TextFile& f) {
         f.skip("");
         f.begin();
         f.next_text("the name", 6);
       }},
  };
  for (const auto& c : cases) {
    TextFile f("parameter.txt", c.text);
    const std::string m = message_of([&] { c.read(f); });
    EXPECT_EQ(m.substr(0, 16), "parameter.txt:2:") << m;
    EXPECT_NE(m.find("without a NUL byte"), std::string::npos) << m;
    EXPECT_EQ(m.find(nul), std::string::npos);  // the message holds none
  }
}

}  // namespace
}  // namespace tarnel
