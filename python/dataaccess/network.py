"""The keywords of the library's network keys that the module spells in its own way:
``header_lines``, ``pinned_public_key`` and ``compressed``; and the keys uploads ignore."""

from __future__ import annotations

import os
from typing import Dict, Mapping, Optional, Sequence, Union

from .calls import Text, to_bytes
from .errors import InvalidArgument
from .keys import NAMED_KEYS, UPLOAD_OWN_KEYS

PinnedKey = Union[Text, "os.PathLike[str]", "os.PathLike[bytes]"]


def refuse_request_keys(params: Mapping[str, object]) -> None:
    """TypeError for a request key given to upload(), naming the upload's own key."""
    for key, own in UPLOAD_OWN_KEYS.items():
        if key in params:
            raise TypeError(f"upload() takes no {key}= (uploads ignore it): use {own}=")


def _line(line: Text, index: int) -> bytes:
    raw = to_bytes(line, f"header_lines[{index}]")
    assert raw is not None
    if b"\r" in raw or b"\n" in raw:
        raise InvalidArgument(f"header_lines[{index}] holds a line break", 3)
    return raw


def network_params(header_lines: Optional[Sequence[Text]], pinned_public_key: Optional[PinnedKey],
                   compressed: bool) -> Dict[str, Optional[Text]]:
    """The parameter set's entries of the keywords given; none for those left out."""
    params: Dict[str, Optional[Text]] = {}
    if header_lines is not None:
        if isinstance(header_lines, (str, bytes)):
            raise TypeError("header_lines must be a list of lines, not one text")
        lines = [_line(line, index) for index, line in enumerate(header_lines)]
        if lines:
            params[NAMED_KEYS["header_lines"]] = b"\n".join(lines)
    if pinned_public_key is not None:
        if isinstance(pinned_public_key, os.PathLike):
            pinned_public_key = os.fsencode(pinned_public_key)
        params[NAMED_KEYS["pinned_public_key"]] = pinned_public_key
    if not isinstance(compressed, bool):
        raise TypeError(f"compressed must be True or False, not {type(compressed).__name__}")
    if compressed:
        params[NAMED_KEYS["compressed"]] = "1"
    return params
