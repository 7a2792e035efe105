{ SPDX-License-Identifier: MIT
  A memory manager wrapper for programs that use TDbf's expression parser. TDbf 3.2.2's UPPER()
  keeps the address of its result buffer while appending the argument to it; when the append
  moves the buffer, the upper-casing writes into the freed block. This unit holds the last few
  thousand freed blocks (also those a reallocation leaves) back before really freeing them, so that
  stray write lands in a dead block and corrupts nothing. It must come first in the program's
  uses list, before any unit allocates memory. }
unit slowfree;

{$mode objfpc}

interface

implementation

const
  HeldBack = 4096;

var
  System_: TMemoryManager;
  Held: array[0..HeldBack - 1] of Pointer;
  Next: Integer = 0;

procedure Release(p: Pointer);
begin
  if Held[Next] <> nil then
    System_.FreeMem(Held[Next]);
  Held[Next] := p;
  Next := (Next + 1) mod HeldBack;
end;

function NewMem(Size: PtrUInt): Pointer;
begin
  Result := System_.GetMem(Size);
end;

function DropMem(p: Pointer): PtrUInt;
begin
  Result := 0;
  if p <> nil then
  begin
    Result := System_.MemSize(p);
    Release(p);
  end;
end;

function DropMemSize(p: Pointer; Size: PtrUInt): PtrUInt;
begin
  Result := DropMem(p);
end;


function Resize(var p: Pointer; Size: PtrUInt): Pointer;
var
  old: Pointer;
  keep: PtrUInt;
begin
  old := p;
  if Size = 0 then
  begin
    DropMem(old);
    p := nil;
    Exit(nil);
  end;
  p := NewMem(Size);
  if old <> nil then
  begin
    keep := System_.MemSize(old);
    if keep > Size then
      keep := Size;
    Move(old^, p^, keep);
    Release(old);
  end;
  Result := p;
end;

var
  Mine: TMemoryManager;

initialization
  GetMemoryManager(System_);
  Mine := System_;
  Mine.GetMem := @NewMem;
  Mine.FreeMem := @DropMem;
  Mine.FreeMemSize := @DropMemSize;
  Mine.ReAllocMem := @Resize;
  SetMemoryManager(Mine);
end.
