"""The head of a response: its status line and header fields."""

from __future__ import annotations

import re
from typing import Iterator, List, Optional, Tuple, TypeVar

Default = TypeVar("Default")

_LINE_END = re.compile(r"\r?\n")


class Headers:
    """The final response head of a call, as the library received it.

    Names are compared without regard to case, and a name that came several times keeps every
    value, in order of arrival:

    - ``headers["ETag"]`` the first value (KeyError when the name is absent);
    - ``headers.get("Retry-After", default=None)`` the first value or ``default``;
    - ``headers.get_all("Set-Cookie")`` every value, ``[]`` when absent;
    - ``"location" in headers``; ``len(headers)`` the number of fields; iterating gives each
      name once, as first spelt; ``items()`` every (name, value) pair in order;
    - ``status_line`` (``"HTTP/1.1 201 Created"``), ``raw`` the head's bytes.

    Texts are decoded as ISO-8859-1, so that every byte stays one character; values lose the
    white space around them, and a folded line continues the value before it. A call that got no
    response has an empty head: no status line, no fields.
    """

    def __init__(self, raw: bytes = b"") -> None:
        self.raw = raw
        self.status_line = ""
        self._fields: List[Tuple[str, str]] = []
        for line in _LINE_END.split(raw.decode("iso-8859-1")):
            if not line:
                continue
            if not self._fields and not self.status_line and line.startswith("HTTP/"):
                self.status_line = line
            elif line[0] in " \t" and self._fields:
                name, value = self._fields[-1]
                self._fields[-1] = (name, f"{value} {line.strip()}".strip())
            elif ":" in line:
                name, _, value = line.partition(":")
                self._fields.append((name.strip(), value.strip()))

    def get_all(self, name: str) -> List[str]:
        wanted = name.lower()
        return [value for key, value in self._fields if key.lower() == wanted]

    def get(self, name: str, default: Optional[Default] = None) -> "str | Optional[Default]":
        values = self.get_all(name)
        return values[0] if values else default

    def __getitem__(self, name: str) -> str:
        values = self.get_all(name)
        if not values:
            raise KeyError(name)
        return values[0]

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and bool(self.get_all(name))

    def __iter__(self) -> Iterator[str]:
        seen = set()
        for name, _ in self._fields:
            if name.lower() not in seen:
                seen.add(name.lower())
                yield name

    def __len__(self) -> int:
        return len(self._fields)

    def items(self) -> List[Tuple[str, str]]:
        return list(self._fields)

    def __repr__(self) -> str:
        return f"Headers({self.status_line!r}, {self._fields!r})"
