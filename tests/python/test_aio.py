"""The asyncio client against the private sshd: three transfers at once on one loop, failures
raised from the awaited call, the loop watched through the platform's loop descriptor."""
import asyncio
import ctypes
import os

import pytest

import bvksftp
import bvksftp.aio

TIME_LIMIT = 60  # seconds for any one test's session


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, TIME_LIMIT))


def platform_has_loop_descriptor():
    return hasattr(bvksftp._library.platform(), "BvkGetLoopDescriptor")


def test_three_files_move_at_once(sshd, give_to_account, session_args, tmp_path):
    contents = {f"three-{i}.bin": os.urandom((3 << 20) + i) for i in range(3)}
    for name, data in contents.items():
        (tmp_path / name).write_bytes(data)

    async def session():
        clients = await asyncio.gather(*[bvksftp.aio.connect(**session_args) for _ in range(3)])
        try:
            assert all(c.uses_loop_descriptor for c in clients) == platform_has_loop_descriptor()
            progress = {name: [] for name in contents}
            uploads = [c.put(tmp_path / name, name,
                             callback=lambda done, total, n=name: progress[n].append(done))
                       for c, name in zip(clients, contents)]
            sizes = [a.st_size for a in await asyncio.gather(*uploads)]
            assert sizes == [len(d) for d in contents.values()]
            assert all(p[-1] == len(contents[n]) for n, p in progress.items())
            downloads = [c.get(name, tmp_path / ("back-" + name))
                         for c, name in zip(reversed(clients), contents)]
            await asyncio.gather(*downloads)
            listed = await clients[0].listdir_attr(".")
            return {e.filename: e.st_size for e in listed}
        finally:
            await asyncio.gather(*[c.close() for c in clients])

    listed = run(session())
    for name, data in contents.items():
        assert (sshd["root"] / name).read_bytes() == data
        assert (tmp_path / ("back-" + name)).read_bytes() == data
        assert listed[name] == len(data)


def test_calls_on_one_client_take_turns(sshd, give_to_account, session_args):
    for i in range(4):
        (sshd["root"] / f"turn-{i}").write_text(str(i) * (i + 1))
        give_to_account(sshd["root"] / f"turn-{i}")

    async def session():
        async with bvksftp.aio.connect(**session_args) as sftp:
            sizes = await asyncio.gather(*[sftp.stat(f"turn-{i}") for i in range(4)])
            path = await sftp.normalize(".")
            f = await sftp.open("turn-3")
            data = await f.read()
            await f.close()
            return [s.st_size for s in sizes], path, data

    assert run(session()) == ([1, 2, 3, 4], str(sshd["root"]), b"3333")


def test_failures_are_raised_from_the_awaited_call(sshd, session_args, tmp_path):
    async def session():
        async with bvksftp.aio.connect(**session_args) as sftp:
            with pytest.raises(FileNotFoundError) as missing:
                await sftp.stat("missing")
            assert missing.value.code == 30018 and missing.value.filename == "missing"

            class Enough(Exception):
                pass

            def stop(done, total):
                raise Enough()

            (tmp_path / "up.bin").write_bytes(os.urandom(2 << 20))
            with pytest.raises(Enough):
                await sftp.put(tmp_path / "up.bin", "up.bin", callback=stop)

    run(session())
    with pytest.raises(bvksftp.HostKeyError):
        run(bvksftp.aio.connect(**dict(session_args, known_hosts=tmp_path / "none")))


@pytest.mark.skipif(not platform_has_loop_descriptor(), reason="no loop descriptor")
def test_the_loop_descriptor_is_idle_between_calls(session_args):
    platform = bvksftp._library.platform()
    descriptor = platform.BvkGetLoopDescriptor
    descriptor.restype = ctypes.c_int

    async def session():
        async with bvksftp.aio.connect(**session_args) as sftp:
            await sftp.normalize(".")
            await asyncio.sleep(0.1)  # whatever the last call left is dispatched
            readable = []
            loop = asyncio.get_running_loop()
            fd = descriptor()
            loop.remove_reader(fd)
            loop.add_reader(fd, lambda: readable.append(1))
            await asyncio.sleep(0.3)
            loop.remove_reader(fd)
            loop.add_reader(fd, sftp._driver._run)
            return readable

    # A descriptor that stayed readable with nothing to do would spin the loop.
    assert run(session()) == []
