#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/engine/cursor.h"
#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "tests/support/cursor_records.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using Records = std::vector<std::int32_t>;

// kunden (master): Id, Name (indexed), Nr, Oberkunde (a Link to kunden itself).
//   1 Anna 100 -, 2 Bert 200 -> 1, 3 Carl 300 -> 1
// auftraege (detail): Id, Kunde (Link to kunden, indexed), Betrag, KundenNr (no index).
//   1 Bert 50, 2 Anna 30, 3 Bert 10, 4 Anna 20, 5 Bert 40
// notizen: Id, Text (no link to kunden), indexed by Text.
// lager (level 1): Id, Teile (a Relation to Einzelteile, whose relation table at level 1 is
// "Einzelte.rel"): lager 1 holds parts 3 and 2, lager 2 part 1.
// Einzelteile: Id, Name: 1 Schraube, 2 Mutter, 3 Bolzen.
constexpr int kKundeColumn = 2;
constexpr int kKundenNrColumn = 4;

class CursorLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
    kunden_ = Create("kunden", {{"Id", 9, 1, 0, "", ""},
                                {"Name", 1, 20, 0, "", ""},
                                {"Nr", 16, 0, 0, "", ""},
                                {"Oberkunde", 10, 0, 0, "", "kunden"}});
    auftraege_ = Create("auftraege", {{"Id", 9, 1, 0, "", ""},
                                      {"Kunde", 10, 0, 0, "", "kunden"},
                                      {"Betrag", 16, 0, 0, "", ""},
                                      {"KundenNr", 16, 0, 0, "", ""}});
    notizen_ = Create("notizen", {{"Id", 9, 1, 0, "", ""}, {"Text", 1, 20, 0, "", ""}});
    for (const auto& [name, nr, parent] :
         {std::tuple{u"Anna", 100, 0}, std::tuple{u"Bert", 200, 1}, std::tuple{u"Carl", 300, 1}}) {
      Add(kunden_, {{2, Value::String(name)},
                    {3, Value::Integer(nr)},
                    {4, parent == 0 ? Value() : Value::Integer(parent)}});
    }
    for (const auto& [kunde, betrag] : {std::pair{2, 50}, {1, 30}, {2, 10}, {1, 20}, {2, 40}}) {
      Add(auftraege_, {{2, Value::Integer(kunde)},
                       {3, Value::Integer(betrag)},
                       {4, Value::Integer(kunde * 100)}});
    }
    session_.TableAt(kunden_)->CreateIndex({"ByName", "$Name", false});
    for (const char16_t* text : {u"C", u"A", u"B"}) Add(notizen_, {{2, Value::String(text)}});
    session_.TableAt(notizen_)->CreateIndex({"ByText", "$Text", false});

    teile_ = Create("Einzelteile", {{"Id", 9, 1, 0, "", ""}, {"Name", 1, 20, 0, "", ""}});
    lager_ = Create("lager", {{"Id", 9, 1, 0, "", ""}, {"Teile", 12, 0, 0, "", "Einzelteile"}}, 1);
    const int pairs =
        Create("Einzelte.rel", {{"Owner", 16, 0, 0, "", ""}, {"Target", 16, 0, 0, "", ""}});
    for (const char16_t* name : {u"Schraube", u"Mutter", u"Bolzen"}) {
      Add(teile_, {{2, Value::String(name)}});
    }
    Add(lager_, {});
    Add(lager_, {});
    for (const auto& [owner, target] : {std::pair{1, 3}, {2, 1}, {1, 2}}) {
      Add(pairs, {{1, Value::Integer(owner)}, {2, Value::Integer(target)}});
    }
  }

  int Create(const std::string& name, std::vector<NewColumn> columns, int level = 4) {
    TableDefinition definition;
    definition.level = level;
    definition.columns = std::move(columns);
    EXPECT_EQ(session_.CreateTable(name, definition), 0);
    return session_.OpenTable(name);
  }

  void Add(int relation, const std::vector<std::pair<int, Value>>& values) {
    Table& table = *session_.TableAt(relation);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
    table.InitRecord(buffer);
    for (const auto& [column, value] : values) WriteColumn(*table.Column(column), buffer, value);
    table.AddRecord(buffer, PendingValues{});
  }

  std::int64_t ColumnOf(Cursor& cursor, int column) {
    return ReadColumn(*cursor.accessor().table().Column(column), cursor.accessor().buffer())
        .integer();
  }

  int last_error() const { return session_.services().last_error().number(); }

  test_support::ScratchDirectory scratch_;
  LocalSession session_{1};
  int kunden_ = 0;
  int auftraege_ = 0;
  int notizen_ = 0;
  int teile_ = 0;
  int lager_ = 0;
};

// The link column's index, a walk over an unindexed column, the Link column named
// explicitly, a link within one table and a relation table; the detail follows its master
// from its first record to its second.
TEST_F(CursorLinkTest, DetailFollowsItsMaster) {
  struct Case {
    int master, detail;
    const char* link_text;
    const char* sort;
    Records first, second;
  };
  const Case cases[] = {
      {kunden_, auftraege_, "", "", {2, 4}, {1, 3, 5}},
      {kunden_, auftraege_, "[Nr][KundenNr]", "", {2, 4}, {1, 3, 5}},
      {kunden_, auftraege_, "[$Id][ $Kunde ]", "", {2, 4}, {1, 3, 5}},
      {kunden_, auftraege_, "", "$Betrag", {4, 2}, {3, 5, 1}},
      {kunden_, auftraege_, "[Nr][KundenNr]", "Betrag", {4, 2}, {3, 5, 1}},
      // An order's customer: the master's Link column names the detail's RecordId.
      {auftraege_, kunden_, "", "", {2}, {1}},
      // A customer's detail records in its own table: those whose Oberkunde it is.
      {kunden_, kunden_, "", "", {2, 3}, {}},
      {kunden_, kunden_, "[Name][Name]", "", {1}, {2}},  // through the index on Name
      {lager_, teile_, "", "$Name", {3, 2}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.detail) + " " + c.link_text + " sorted by " + c.sort);
    Cursor master(session_, c.master, "master");
    Cursor detail(session_, c.detail, "detail");
    ASSERT_EQ(master.accessor().First(), 0);
    ASSERT_EQ(detail.Link(master, 0, c.sort, c.link_text), 0);
    EXPECT_TRUE(detail.shown());
    EXPECT_EQ(detail.accessor().current_record(), c.first.front());  // on its first record
    EXPECT_EQ(ShownRecords(detail), c.first);

    EXPECT_EQ(detail.FollowMaster(), 0);  // the master did not move: nothing changes
    ASSERT_EQ(master.accessor().Next(), 0);
    ASSERT_EQ(detail.FollowMaster(), 0);
    EXPECT_EQ(ShownRecords(detail), c.second);
    ASSERT_EQ(master.accessor().GoToRecord(-1), 0);  // no master record: no detail records
    ASSERT_EQ(detail.FollowMaster(), 0);
    EXPECT_EQ(ShownRecords(detail), Records{});
    // A master record given by number.
    ASSERT_EQ(detail.Link(master, 1, c.sort, c.link_text), 0);
    EXPECT_EQ(ShownRecords(detail), c.first);
  }
}

TEST_F(CursorLinkTest, NewDetailRecordTakesTheLinkColumns) {
  for (const char* link_text : {"", "[Nr][KundenNr]"}) {
    SCOPED_TRACE(link_text);
    Cursor master(session_, kunden_, "master");
    Cursor detail(session_, auftraege_, "detail");
    ASSERT_EQ(master.accessor().GoToRecord(2), 0);
    ASSERT_EQ(detail.Link(master, 0, "", link_text), 0);
    const std::size_t before = ShownRecords(detail).size();
    ASSERT_EQ(detail.NewRecord(), 0);
    if (link_text[0] == '\0') {
      EXPECT_EQ(ColumnOf(detail, kKundeColumn), 2);
    } else {
      EXPECT_EQ(ColumnOf(detail, kKundenNrColumn), 200);
      ASSERT_EQ(detail.accessor().SetText(kKundeColumn, "2"), 0);
    }
    ASSERT_EQ(detail.accessor().Post(), 0);
    ASSERT_EQ(detail.Link(master, 0, "", link_text), 0);
    EXPECT_EQ(ShownRecords(detail).size(), before + 1);
  }
}

// No link between the tables: every record, by the index of the sort specification.
TEST_F(CursorLinkTest, UnlinkedTablesShowEveryRecord) {
  Cursor master(session_, kunden_, "master");
  Cursor notes(session_, notizen_, "notes");
  ASSERT_EQ(master.accessor().First(), 0);
  ASSERT_EQ(notes.Link(master, 0, "$Text", ""), 0);
  EXPECT_FALSE(notes.shown());
  EXPECT_EQ(notes.accessor().current_record(), 2);
  EXPECT_EQ(ShownRecords(notes), (Records{2, 3, 1}));
  ASSERT_EQ(notes.Link(master, 0, "", ""), 0);
  EXPECT_EQ(ShownRecords(notes), (Records{1, 2, 3}));
}

TEST_F(CursorLinkTest, Refusals) {
  Cursor master(session_, kunden_, "master");
  Cursor detail(session_, auftraege_, "detail");
  ASSERT_EQ(master.accessor().First(), 0);
  ASSERT_EQ(detail.Link(master, 0, "", "[Nr][KundenNr]"), 0);
  EXPECT_TRUE(session_.link_model().Find(session_, auftraege_, kunden_)->copies_values);
  EXPECT_EQ(session_.link_model().Find(session_, auftraege_, kunden_)->master_columns,
            std::vector<int>{3});

  struct Case {
    const char* sort;
    const char* link_text;
    int error;
  };
  const Case cases[] = {
      {"", "[Nr]", kErrText},
      {"", "[Nr][KundenNr;Betrag]", kErrText},
      {"", "[Nr][KundenNr] x", kErrText},
      {"", "[Fehlt][KundenNr]", kErrNotADataField},
      {"", "[Name][KundenNr]", kErrTypeMismatch},
      {"Fehlt", "", kErrInvalidIndexSpec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_text);
    EXPECT_EQ(detail.Link(master, 0, c.sort, c.link_text), kResultInvalidEquateJoin);
    EXPECT_EQ(last_error(), c.error);
    EXPECT_EQ(ShownRecords(detail), (Records{2, 4}));  // the former link stays
  }

  EXPECT_EQ(master.Link(master, 0, "", ""), kResultInvalidEquateJoin);
  EXPECT_FALSE(master.linked());

  // A master of another session.
  LocalSession other(2);
  ASSERT_EQ(other.Connect(scratch_.path(), {}), 0);
  const int foreign = other.OpenTable("kunden");
  ASSERT_GT(foreign, 0);
  {
    Cursor foreign_master(other, foreign, "foreign");
    EXPECT_EQ(detail.Link(foreign_master, 0, "", ""), -16);
    EXPECT_EQ(last_error(), kErrLinkAcrossDatabases);
    EXPECT_EQ(session_.services().last_error().argument(), "auftraege<->kunden");
  }

  // A master that goes takes the link and its registration with it.
  {
    Cursor short_lived(session_, kunden_, "short");
    ASSERT_EQ(detail.Link(short_lived, 0, "", "[Nr][KundenNr]"), 0);
  }
  EXPECT_FALSE(detail.linked());
  EXPECT_EQ(detail.FollowMaster(), 0);
  EXPECT_TRUE(session_.link_model().Find(session_, auftraege_, kunden_)->copies_values);
  EXPECT_EQ(session_.link_model().Find(session_, auftraege_, kunden_)->detail_columns,
            std::vector<int>{kKundeColumn});
  // A new detail record cannot take a RecordId or a relation-table pair from its master.
  EXPECT_FALSE(session_.link_model().Find(session_, teile_, lager_)->copies_values);
}

}  // namespace
}  // namespace db::engine
