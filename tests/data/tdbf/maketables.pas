{ SPDX-License-Identifier: MIT
  Makes dBase IV tables with their production index through Free Pascal's TDbf (Debian
  fp-units-db), the test input our engine must read as another program wrote it, and says how
  TDbf itself reads them back:

    NAME.DBF + NAME.MDX    the tables (see README.md beside this file)
    expected-order.txt     per tag, the record numbers as TDbf walks the tag: "live" with deleted
                           records hidden, "all" with them shown (dBase keeps them in the index)
    decoded/NAME.csv       every record as TDbf reads it back, decoded to UTF-8 with the code
                           page of the table's language driver (iconv), trailing blanks removed,
                           "*" in column "deleted" for a deleted record

  Usage: maketables OUTPUT_FOLDER [ROWS_IN_LARGE]
  The rows come from a fixed-seed generator, so two runs make the same records. }
program maketables;

{$mode objfpc}{$H+}

uses
  slowfree, SysUtils, Classes, DB, dbf, dbf_common, dbf_fields, ctypes;

type
  TArticle = record
    Mo, Year, Page, Title, Short, Key, Month: string;
  end;

  { Answers TDbf's question about a code page it cannot convert on Linux: store the bytes as
    given. The program converts the text itself. }
  TLanguage = class
    procedure Warn(Sender: TDbf; var Action: TDbfLanguageAction);
  end;

const
  MonthNames: array[1..12] of string = ('January', 'February', 'March', 'April', 'May', 'June',
    'July', 'August', 'September', 'October', 'November', 'December');

  { Words for titles in Windows-1252 tables: accented letters and the cp1252 punctuation that
    Latin-1 lacks. No š, œ, ž or ÿ: TDbf's UPPER() leaves them as they are. }
  AnsiWords: array[0..39] of string = ('harbour', 'Zürich', 'Besançon', 'Århus', 'Tromsø',
    'Inês', 'Weiß', 'café', 'rules', 'tax', 'reform', 'the', 'of', 'and', 'in', 'a', 'new',
    'market', 'river', 'bridge', 'Ærø', 'Málaga', 'Gödel', 'naïve', 'Ñandú', 'crème', '“quoted”',
    'l’hôtel', '€ 100', 'north–south', 'winter', 'school', 'press', 'archive', 'Straße', 'Øresund',
    'Québec', 'Bogotá', 'fiancée', 'Köln');

  { German, Spanish, French and Swedish letters and the signs code page 437 has. }
  DosTitles: array[0..11] of string = ('Über die Brücke', 'Mañana en Málaga',
    'Leçon de français', 'Smörgåsbord i Göteborg', 'Preis: £ 12 ½', 'Yen ¥ and cents ¢',
    '¿Qué pasa?', 'Æbleskiver på Fyn', 'Åsa och Örjan', 'Weißbier aus Köln',
    'Noël à Besançon', 'Straße der Einheit');

  { Polish, Czech, Slovak and Hungarian text: code pages 852 and 1250. }
  EastTitles: array[0..9] of string = ('Łódź: miasto włókniarzy', 'Zażółć gęślą jaźń',
    'Příliš žluťoučký kůň', 'Árvíztűrő tükörfúrógép', 'Ľudovít Štúr', 'Gdańsk i Szczecin',
    'Česká Třebová', 'Žilina a Košice', 'Győr és Pécs', 'Kraków nocą');

  { Only in code page 1250: its punctuation. }
  WindowsEastTitles: array[0..1] of string = ('Trenčín – „nové“ mesto', 'Łódzka cena: 5 €');

var
  Output_: string;
  Seed: QWord = 20261215;
  Language: TLanguage;
  Orders: TStringList;

procedure TLanguage.Warn(Sender: TDbf; var Action: TDbfLanguageAction);
begin
  Action := laForceANSI;
end;

function Random_(Bound: Integer): Integer;
begin
  Seed := (Seed * 6364136223846793005 + 1442695040888963407);
  Result := Integer((Seed shr 33) mod QWord(Bound));
end;

function CodePageOf(Driver: Byte): Word;
begin
  case Driver of
    $01, $1B: Result := 437;
    $64: Result := 852;
    $C8: Result := 1250;
  else
    Result := 1252;
  end;
end;

{ Text is kept as bytes throughout (no code-page-aware strings, no widestring manager), so
  nothing converts it behind the program's back and TDbf's UPPER() works as it does in any TDbf
  program: on a-z and the Latin-1 letters. iconv converts between UTF-8 and the tables' code
  pages. }
function iconv_open(ToCode, FromCode: PChar): Pointer; cdecl; external 'c';
function iconv(Handle: Pointer; InBuf: PPChar; InLeft: Pcsize_t; OutBuf: PPChar; OutLeft: Pcsize_t): csize_t; cdecl; external 'c';
function iconv_close(Handle: Pointer): cint; cdecl; external 'c';

function Convert(const Text, FromSet, ToSet: string): string;
var
  handle: Pointer;
  buffer: array[0..4095] of Char;
  source, target: PChar;
  sourceLeft, targetLeft: csize_t;
begin
  Result := '';
  if Text = '' then
    Exit;
  handle := iconv_open(PChar(ToSet), PChar(FromSet));
  if handle = Pointer(-1) then
    raise Exception.CreateFmt('iconv cannot convert from %s to %s', [FromSet, ToSet]);
  try
    source := PChar(Text);
    sourceLeft := Length(Text);
    target := @buffer[0];
    targetLeft := SizeOf(buffer);
    if (iconv(handle, @source, @sourceLeft, @target, @targetLeft) = csize_t(-1)) or (sourceLeft <> 0) then
      raise Exception.CreateFmt('"%s" does not convert from %s to %s', [Text, FromSet, ToSet]);
    SetString(Result, PChar(@buffer[0]), target - PChar(@buffer[0]));
  finally
    iconv_close(handle);
  end;
end;

{ UTF-8 text as the bytes of a code page; stops the program if a character has no place there. }
function Encode(const Text: string; CodePage: Word): string;
begin
  Result := Convert(Text, 'UTF-8', 'CP' + IntToStr(CodePage));
  if Convert(Result, 'CP' + IntToStr(CodePage), 'UTF-8') <> Text then
    raise Exception.CreateFmt('"%s" does not fit code page %d', [Text, CodePage]);
end;

function Decode(const Bytes: string; CodePage: Word): string;
begin
  Result := Convert(Bytes, 'CP' + IntToStr(CodePage), 'UTF-8');
end;

{ The first bytes of UTF-8 text, at most Count, not cutting a character. }
function Prefix(const Text: string; Count: Integer): string;
begin
  if Length(Text) <= Count then
    Exit(Text);
  while (Count > 0) and ((Ord(Text[Count + 1]) and $C0) = $80) do
    Dec(Count);
  Result := Copy(Text, 1, Count);
end;

function Pad(Value, Width: Integer): string;
begin
  Result := Format('%.*d', [Width, Value]);
end;

function MakeArticle(Year, Mo, Page: Integer; const Title: string): TArticle;
var
  space: Integer;
begin
  Result.Year := IntToStr(Year);
  Result.Mo := Pad(Mo, 2);
  Result.Page := Pad(Page, 2);
  Result.Key := Result.Year + Result.Mo + Result.Page;
  Result.Month := MonthNames[Mo];
  Result.Title := Title;
  space := Pos(' ', Title);
  if space > 0 then
    Result.Short := Copy(Title, 1, space - 1)
  else
    Result.Short := Title;
end;

function RandomTitle: string;
var
  i, words: Integer;
begin
  Result := '';
  words := 3 + Random_(6);
  for i := 1 to words do
  begin
    if Result <> '' then
      Result := Result + ' ';
    Result := Result + AnsiWords[Random_(Length(AnsiWords))];
  end;
  Result := UpperCase(Copy(Result, 1, 1)) + Copy(Result, 2, MaxInt);
end;

function RandomArticle(FirstYear, Years: Integer): TArticle;
begin
  Result := MakeArticle(FirstYear + Random_(Years), 1 + Random_(12), 1 + Random_(98), RandomTitle);
end;

function NewTable(const Name: string; Driver: Byte): TDbf;
begin
  Result := TDbf.Create(nil);
  Result.FilePathFull := Output_;
  Result.TableName := Name + '.DBF';
  Result.TableLevel := 4;
  Result.LanguageID := Driver;
  Result.OnLanguageWarning := @Language.Warn;
  Result.Exclusive := True;
end;

procedure AddField(Defs: TDbfFieldDefs; const Name: string; NativeType: Char; Size: Integer);
var
  def: TDbfFieldDef;
begin
  def := Defs.AddFieldDef;
  def.FieldName := Name;
  def.NativeFieldType := NativeType;
  def.Size := Size;
  def.Precision := 0;
end;

{ A table of the seven article fields, open for writing. }
function ArticleTable(const Name: string; Driver: Byte): TDbf;
var
  defs: TDbfFieldDefs;
begin
  Result := NewTable(Name, Driver);
  defs := TDbfFieldDefs.Create(nil);
  try
    AddField(defs, 'MO', 'C', 2);
    AddField(defs, 'YEAR', 'C', 4);
    AddField(defs, 'PAGE', 'C', 2);
    AddField(defs, 'TITLE', 'C', 254);
    AddField(defs, 'SHORTTITLE', 'C', 50);
    AddField(defs, 'KEY', 'C', 10);
    AddField(defs, 'MONTH', 'C', 10);
    Result.CreateTableEx(defs);
  finally
    defs.Free;
  end;
  Result.Open;
end;

procedure SetText(Table: TDbf; const Field: string; const Text: string);
begin
  Table.FieldByName(Field).AsString := Encode(Text, CodePageOf(Table.LanguageID));
end;

procedure WriteArticle(Table: TDbf; const A: TArticle);
begin
  SetText(Table, 'MO', A.Mo);
  SetText(Table, 'YEAR', A.Year);
  SetText(Table, 'PAGE', A.Page);
  SetText(Table, 'TITLE', A.Title);
  SetText(Table, 'SHORTTITLE', A.Short);
  SetText(Table, 'KEY', A.Key);
  SetText(Table, 'MONTH', A.Month);
end;

procedure Append(Table: TDbf; const A: TArticle);
begin
  Table.Append;
  WriteArticle(Table, A);
  Table.Post;
end;

procedure GoTo_(Table: TDbf; RecNo: Integer);
begin
  Table.IndexName := '';
  Table.PhysicalRecNo := RecNo;
  if Table.PhysicalRecNo <> RecNo then
    raise Exception.CreateFmt('%s: no record %d', [Table.TableName, RecNo]);
end;

procedure DeleteRecord(Table: TDbf; RecNo: Integer);
begin
  GoTo_(Table, RecNo);
  Table.Delete;
end;

procedure Change(Table: TDbf; RecNo: Integer; const A: TArticle);
begin
  GoTo_(Table, RecNo);
  Table.Edit;
  WriteArticle(Table, A);
  Table.Post;
end;

function Quote(const Text: string): string;
begin
  Result := '"' + StringReplace(Text, '"', '""', [rfReplaceAll]) + '"';
end;

{ Reopens a finished table as another TDbf program would, walks every tag twice (deleted records
  hidden, then shown) and writes every record, decoded, to decoded/NAME.csv. Then renames TDbf's
  NAME.mdx to NAME.MDX, the name our program opens. }
procedure Record_(const Name: string; WithValues: Boolean = True);
var
  t: TDbf;
  tags: TStringList;
  i, f: Integer;
  line, order: string;
  shown: Boolean;
  csv: TStringList;
  field: TField;
  cp: Word;
begin
  t := NewTable(Name, 0);
  t.Exclusive := False;
  t.ReadOnly := True;
  t.Open;
  cp := CodePageOf(t.LanguageID);
  tags := TStringList.Create;
  csv := TStringList.Create;
  try
    t.GetIndexNames(tags);
    for i := 0 to tags.Count - 1 do
      for shown in Boolean do
      begin
        t.ShowDeleted := shown;
        t.IndexName := tags[i];
        t.First;
        order := '';
        while not t.EOF do
        begin
          order := order + ' ' + IntToStr(t.PhysicalRecNo);
          t.Next;
        end;
        if shown then
          Orders.Add(Format('%s.MDX %s all:%s', [Name, UpperCase(tags[i]), order]))
        else
          Orders.Add(Format('%s.MDX %s live:%s', [Name, UpperCase(tags[i]), order]));
      end;

    t.IndexName := '';
    t.ShowDeleted := True;
    if WithValues then
    begin
    line := '"recno","deleted"';
    for f := 0 to t.FieldCount - 1 do
      line := line + ',' + Quote(t.Fields[f].FieldName);
    csv.Add(line);
    t.First;
    while not t.EOF do
    begin
      line := Quote(IntToStr(t.PhysicalRecNo));
      if t.IsDeleted then
        line := line + ',"*"'
      else
        line := line + ',""';
      for f := 0 to t.FieldCount - 1 do
      begin
        field := t.Fields[f];
        if field.IsNull then
          line := line + ',""'
        else if field.DataType = ftDate then
          line := line + ',' + Quote(FormatDateTime('yyyymmdd', field.AsDateTime))
        else if field.DataType = ftString then
          line := line + ',' + Quote(TrimRight(Decode(field.AsString, cp)))
        else
          line := line + ',' + Quote(field.AsString);
      end;
      csv.Add(line);
      t.Next;
    end;
    ForceDirectories(Output_ + 'decoded');
    csv.WriteBOM := False;
    csv.SaveToFile(Output_ + 'decoded/' + Name + '.csv');
    end;
  finally
    csv.Free;
    tags.Free;
    t.Free;
  end;
  if FileExists(Output_ + Name + '.mdx') then
    if not RenameFile(Output_ + Name + '.mdx', Output_ + Name + '.MDX') then
      raise Exception.CreateFmt('cannot rename %s.mdx', [Name]);
end;

{ The article table: 291 records in shuffled order (record order is not key order), some keys
  twice and one three times, six records deleted after the tag was made. }
procedure MakeArticles;
const
  Deleted: array[0..5] of Integer = (72, 143, 214, 220, 265, 291);
var
  t: TDbf;
  articles: array of TArticle;
  i, j: Integer;
  swap: TArticle;
begin
  SetLength(articles, 291);
  for i := 0 to High(articles) do
  begin
    articles[i] := RandomArticle(1996, 11);
    if (i mod 13 = 12) then { a second article under an earlier key }
    begin
      articles[i].Key := articles[i - 7].Key;
      articles[i].Year := articles[i - 7].Year;
      articles[i].Mo := articles[i - 7].Mo;
      articles[i].Page := articles[i - 7].Page;
      articles[i].Month := articles[i - 7].Month;
    end;
  end;
  articles[200].Key := articles[12].Key; { three records under one key }
  for i := High(articles) downto 1 do
  begin
    j := Random_(i + 1);
    swap := articles[i];
    articles[i] := articles[j];
    articles[j] := swap;
  end;
  t := ArticleTable('RAZADADE', $57);
  try
    t.AddIndex('Key', 'KEY', []);
    for i := 0 to High(articles) do
      Append(t, articles[i]);
    for i in Deleted do
      DeleteRecord(t, i);
  finally
    t.Free;
  end;
  Record_('RAZADADE');
end;

procedure MakeCodePageTable(const Name: string; Driver: Byte; const Titles, More: array of string);
var
  t: TDbf;
  i: Integer;
begin
  Seed := 77; { tables of one language get the same records }
  t := ArticleTable(Name, Driver);
  try
    t.AddIndex('Key', 'KEY', []);
    for i := 0 to High(Titles) do
      Append(t, MakeArticle(2001 + Random_(5), 1 + Random_(12), 1 + Random_(98), Titles[i]));
    for i := 0 to High(More) do
      Append(t, MakeArticle(2001 + Random_(5), 1 + Random_(12), 1 + Random_(98), More[i]));
  finally
    t.Free;
  end;
  Record_(Name);
end;

{ Five tags (plain, computed, concatenated, descending, unique) and edits after indexing. }
procedure MakeMultiTag;
const
  Deleted: array[0..2] of Integer = (1, 5, 30);
var
  t: TDbf;
  i: Integer;
  long: string;
  a: TArticle;
begin
  Seed := 4242;
  t := ArticleTable('MULTITAG', $57);
  try
    t.AddIndex('Key', 'KEY', []);
    t.AddIndex('TitleUp', 'UPPER(SUBSTR(TITLE,1,100))', []);
    t.AddIndex('Ymp', 'YEAR+MO+PAGE', []);
    t.AddIndex('KeyDesc', 'KEY', [ixDescending]);
    t.AddIndex('UKey', 'KEY', [ixUnique]);
    { 1-3: one key, titles that differ only in case }
    Append(t, MakeArticle(1999, 3, 14, 'café culture'));
    Append(t, MakeArticle(1999, 3, 14, 'Café Culture'));
    Append(t, MakeArticle(1999, 3, 14, 'CAFÉ CULTURE'));
    for i := 4 to 7 do
      Append(t, RandomArticle(1996, 10));
    { 8, 9: a one-character month or page }
    a := MakeArticle(1998, 5, 7, 'Short month');
    a.Mo := '5';
    a.Key := '1998507';
    Append(t, a);
    a := MakeArticle(1998, 5, 7, 'Short page');
    a.Page := '7';
    a.Key := '1998057';
    Append(t, a);
    { 10: every field blank }
    t.Append;
    t.Post;
    { 11, 12: titles equal in their first 100 characters }
    long := 'A long title about the harbour, the river, the bridge and the market of Zürich in winter, and more!';
    Append(t, MakeArticle(2003, 4, 10, long + ' The first'));
    Append(t, MakeArticle(2003, 4, 11, long + ' The second'));
    { 13-16: case and accents }
    Append(t, MakeArticle(2001, 2, 1, 'Über alles'));
    Append(t, MakeArticle(2001, 2, 2, 'über alles'));
    Append(t, MakeArticle(2001, 2, 3, 'Uber alles'));
    Append(t, MakeArticle(2001, 2, 4, 'Ñandú'));
    for i := 17 to 48 do
    begin
      a := RandomArticle(1996, 10);
      if i mod 11 = 0 then
        a.Key := '20000101';
      Append(t, a);
    end;
    Append(t, MakeArticle(1998, 5, 7, 'Twin one'));
    Append(t, MakeArticle(1998, 5, 7, 'Twin two'));
    { after the tags: deletions, changed keys, a changed title, appends }
    for i in Deleted do
      DeleteRecord(t, i);
    Change(t, 6, MakeArticle(1999, 3, 14, 'Moved under the café key'));
    GoTo_(t, 4); { the title only: the keys stay }
    t.Edit;
    SetText(t, 'TITLE', 'A new title, the keys kept');
    t.Post;
    Change(t, 7, MakeArticle(1998, 5, 7, 'Normalised key'));
    Change(t, 13, MakeArticle(2001, 2, 99, 'Über alles, moved'));
    Append(t, MakeArticle(2010, 10, 10, 'Appended with a new key'));
    Append(t, MakeArticle(2001, 2, 4, 'Appended under the key of 16'));
  finally
    t.Free;
  end;
  Record_('MULTITAG');
end;

{ Enough random rows for a three-level tree; 40 deleted. }
procedure MakeLarge(Rows: Integer);
var
  t: TDbf;
  i: Integer;
  a: TArticle;
begin
  Seed := 39000;
  t := ArticleTable('LARGE', $57);
  try
    t.AddIndex('Key', 'KEY', []);
    for i := 1 to Rows do
    begin
      a := RandomArticle(1950, 75);
      a.Title := Prefix(a.Title, 60);
      Append(t, a);
    end;
    i := 998;
    while i <= Rows do
    begin
      DeleteRecord(t, i);
      Inc(i, 997);
    end;
    DeleteRecord(t, 881);
  finally
    t.Free;
  end;
  Record_('LARGE', False); { its values are random; the tests use its tree }
end;

{ Numeric and date keys: N6.0 ascending and descending, DTOS() of a D field. }
procedure MakeNumDate;
const
  Values: array[1..20] of Integer = (317, -16, 1000, -99999, 0, 12345, 16, -1, 99999, -1, 1,
    100, 10, 3, 999999, -317, 1023, 0, 10, 0);
  Dates: array[1..20] of string = ('20000229', '19991231', '15821015', '20991231', '20120229',
    '19700101', '19991231', '20010911', '19850615', '19600301', '20240101', '19000101',
    '20050505', '19450508', '20200202', '19890109', '20151021', '19330130', '20001231',
    '19991101');
var
  t: TDbf;
  defs: TDbfFieldDefs;
  i: Integer;
  d: string;
begin
  t := NewTable('NUMDATE', $57);
  defs := TDbfFieldDefs.Create(nil);
  try
    AddField(defs, 'KEY', 'C', 10);
    AddField(defs, 'TITLE', 'C', 30);
    AddField(defs, 'NUM', 'N', 6);
    AddField(defs, 'ISSUED', 'D', 8);
    t.CreateTableEx(defs);
  finally
    defs.Free;
  end;
  t.Open;
  try
    t.AddIndex('Num', 'NUM', []);
    t.AddIndex('NumDesc', 'NUM', [ixDescending]);
    t.AddIndex('IssuedS', 'DTOS(ISSUED)', []);
    for i := 1 to 20 do
    begin
      d := Dates[i];
      t.Append;
      SetText(t, 'KEY', 'N' + IntToStr(i));
      SetText(t, 'TITLE', Format('value %d, date %s-%s-%s', [Values[i], Copy(d, 1, 4), Copy(d, 5, 2), Copy(d, 7, 2)]));
      if i < 20 then { record 20 keeps its number blank }
        t.FieldByName('NUM').AsInteger := Values[i];
      t.FieldByName('ISSUED').AsDateTime :=
        EncodeDate(StrToInt(Copy(d, 1, 4)), StrToInt(Copy(d, 5, 2)), StrToInt(Copy(d, 7, 2)));
      t.Post;
    end;
    DeleteRecord(t, 10);
  finally
    t.Free;
  end;
  Record_('NUMDATE');
end;

{ The empty results table: no record, one tag. }
procedure MakeSearch;
var
  t: TDbf;
begin
  t := ArticleTable('SEARCH', $57);
  try
    t.AddIndex('Key', 'KEY', []);
  finally
    t.Free;
  end;
  Record_('SEARCH');
end;

var
  large: Integer = 39000;
begin
  if (ParamCount < 1) or (ParamCount > 2) then
  begin
    WriteLn(StdErr, 'Usage: maketables OUTPUT_FOLDER [ROWS_IN_LARGE]');
    Halt(2);
  end;
  Output_ := IncludeTrailingPathDelimiter(ExpandFileName(ParamStr(1)));
  if ParamCount = 2 then
    large := StrToInt(ParamStr(2));
  ForceDirectories(Output_);
  Language := TLanguage.Create;
  Orders := TStringList.Create;
  Orders.Add('# Record numbers (1-based, physical) of every tag in the order TDbf walks it:');
  Orders.Add('# "live" with deleted records hidden, "all" with them shown.');
  try
    MakeArticles;
    MakeCodePageTable('LD1B', $1B, DosTitles, []);
    MakeCodePageTable('LD01', $01, DosTitles, []);
    MakeCodePageTable('LD64', $64, EastTitles, []);
    MakeCodePageTable('LDC8', $C8, EastTitles, WindowsEastTitles);
    MakeMultiTag;
    MakeLarge(large);
    MakeNumDate;
    MakeSearch;
    Orders.SaveToFile(Output_ + 'expected-order.txt');
  except
    on e: Exception do
    begin
      WriteLn(StdErr, 'maketables: ', e.Message);
      Halt(1);
    end;
  end;
end.
